// What panorama_compose --help says.
#include "base/program_help.h"

// Gives startProgram, called at the start of compose(), the text about this program as one
// constant. The fields are matched by position, and adjacent literals join into one string, so
// only the commas part one field from the next: a dropped comma merges two texts. The argument
// list repeats by hand what main.cpp derives from kComposedSensorCount: five sensors make six
// paths, and printUsage() builds its own usage line from that count, so a change there does not
// reach this text. Status 1 is kUsageStatus, returned before the first input is opened.
const ProgramHelp kProgramHelp = {
    "panorama_compose",
    "<image1> <image2> <image3> <image4> <image5> <out_image>",
    "Stitches five image files, one per sensor of the five-sensor rig, into\n"
    "one panorama with libmorvex's blender and the calibration this program\n"
    "carries itself.\n",
    "  image1..image5    the sensors' images, sensor 0 to 4, in any format\n"
    "                    OpenCV reads\n"
    "  out_image         the panorama; its extension (.png, .bmp, .jpg, ...)\n"
    "                    chooses the format\n"
    "A path that starts with - comes after --, which ends the options\n"
    "(panorama_compose -- -a.bmp ...); before it, it is taken for an option.\n",
    "The five inputs and out_image, each path as given (relative to the\n"
    "working directory); out_image is written whole under a temporary name\n"
    "first.\n",
    // The program's exit statuses: keep in step with its code.
    "  0  the panorama written\n"
    "  1  a usage error: not exactly six paths (the usage line is printed),\n"
    "     or an option it does not have (one line names it); nothing is read\n"
    "  2  an input cannot be read as an image\n"
    "  3  out_image cannot be written\n"
    "  5  out of memory, or a thread could not be started: \"Out of memory\n"
    "     while ...\" or \"Cannot start a thread while ...\"\n"
    "A failed libmorvex call prints \"Fatal error: \", its text and status, and\n"
    "aborts the program.\n",
    kModuleEnvironment,
    "  $ panorama_compose Frame-000001-IMAGE0.bmp Frame-000001-IMAGE1.bmp \\\n"
    "      Frame-000001-IMAGE2.bmp Frame-000001-IMAGE3.bmp \\\n"
    "      Frame-000001-IMAGE4.bmp panorama.png\n",
};
