// What rig_develop --help says.
#include "base/program_help.h"

// Supplies the text that develop() in main.cpp hands to startProgram together with the accepted
// options, so the wording lives apart from the parsing. The entries are matched by position, and
// only the commas separate them: adjacent string literals join into one, so a comma lost between
// two blocks would merge them and shift each later entry up by one place. Line breaks and column
// alignment are part of the strings, so each printed line needs its own \n. An option changed here
// changes nothing in the parsing; the list in develop() must change too, where quiet has the short
// form q and continue has none.
const ProgramHelp kProgramHelp = {
    "rig_develop",
    "[--quiet] [--continue]",
    "Develops the recording in the working directory, as rig_capture left it:\n"
    "debayers (colour rigs) and filters every raw frame, writes the developed\n"
    "images and stitches each frame set into a panorama, up to the first frame\n"
    "set with a missing raw frame file. Closes with \"Developed N frame sets\".\n"
    "Ctrl-C (SIGINT), SIGTERM or SIGHUP stops it after the frame set being\n"
    "developed (\"Stopped after N frame sets\"); --continue then goes on there.\n",
    "  -q, --quiet       only warnings, errors and the closing line: no\n"
    "                    \"Processing frame\", \"Reading\" or \"Writing\" lines.\n"
    "                    When standard error is a terminal, one progress line\n"
    "                    is rewritten in place: \"frame set N of M, R frame sets\n"
    "                    a second, T left\", M being the frame sets the\n"
    "                    recording holds, counted from its listing before\n"
    "                    developing starts\n"
    "  --continue        skip the frame sets, from the first, whose developed\n"
    "                    images and panorama are all there (each a regular\n"
    "                    file under its final name, which it gets only once\n"
    "                    whole) and go on at the first one that is not; the\n"
    "                    closing line adds \", skipped S developed before\"\n"
    "  no other argument; rig_develop opens no device, only libmorvex's\n"
    "                    processing modules\n",
    "All in the working directory:\n"
    "  device_info       read: the recorded rig and its calibration\n"
    "  Frame-N-RAW_IMAGEk.bmp\n"
    "                    read: the raw image of sensor k of frame set N\n"
    "  Frame-N-IMAGEk.bmp\n"
    "                    written: the developed image of sensor k\n"
    "  Frame-N-STITCHED_IMAGE0.bmp\n"
    "                    written: the panorama of frame set N\n",
    // The program's exit statuses: keep in step with its code.
    "  0  developed up to the end of the recording\n"
    "  1  a device_info no library can take (a value missing or not an\n"
    "     integer, sensor count out of range, a sensor size below 1 or too\n"
    "     large for memory, a calibration value not finite, not a regular\n"
    "     file, too large)\n"
    "  2  a usage error: an argument (an option it does not have, such as\n"
    "     --bogus or -x, or any other word); one line names it, and nothing\n"
    "     is read, developed or written\n"
    "  3  an image file cannot be written completely\n"
    "  4  a raw frame file exists but is damaged (its bytes differ from its\n"
    "     line in checksums.xxh128 included), not of the rig's sensor\n"
    "     size, or no regular file (a symbolic link included); what was\n"
    "     developed before it stays\n"
    "  5  out of memory, or a thread could not be started: \"Out of memory\n"
    "     while ...\" or \"Cannot start a thread while ...\"\n"
    "A failed libmorvex call, a missing device_info or an unsupported model\n"
    "aborts the program. Filter and stitching values go to libmorvex as\n"
    "device_info gives them; one it refuses aborts with its status and text.\n",
    kModuleEnvironment,
    "  $ cd rec && rig_develop\n"
    "  $ cd rec && rig_develop --quiet --continue\n",
};
