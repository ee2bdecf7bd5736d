// What rig_capture --help says.
#include "program_help.h"

// Holds the program's help as one constant record, which capture() passes to startProgram() before
// it does anything with the directory or a rig, and again to printUsageError() when
// captureOptions() rejects the command line. The fields are filled by position: name, synopsis,
// description, options, files, exit statuses, environment, examples. Neighbouring literals join
// into one string, so only a comma ends a field: without the one after "share.\n", the options
// would run on into the description and every later text would move up one field. Line breaks and
// indentation are part of the strings, so a new line needs its own \n and leading spaces.
const ProgramHelp kProgramHelp = {
    "rig_capture",
    "[--preview[=[ADDRESS:]PORT]] [DEVICE_INDEX]",
    "Records a rig into the working directory until it is stopped with Ctrl-C\n"
    "(SIGINT), SIGTERM or SIGHUP, which end the capture after a complete frame\n"
    "set; what is queued is written before the closing line.\n"
    "Reports every frame set the capture missed and closes with\n"
    "\"Captured N frame sets, M missed\". Run it in an empty directory.\n"
    "With --preview it shows the rig live in a web browser while it records:\n"
    "the stitched panorama of the newest frame set, each sensor's image and\n"
    "the capture's figures. The recording comes first: the preview never\n"
    "makes it miss a frame set, pauses while the writing queue is more than\n"
    "half full, and develops nothing while no one watches. It runs in a process\n"
    "of its own at the lowest priority, which this one starts and ends and\n"
    "starts again if it dies; what it cannot keep from the capture is the\n"
    "memory bandwidth and caches they share.\n",
    "  --preview[=[ADDRESS:]PORT]\n"
    "                    serve the live view at http://ADDRESS:PORT/\n"
    "                    (127.0.0.1:8080 when not given; PORT 0 takes a free\n"
    "                    port; an IPv6 ADDRESS in brackets). The first line\n"
    "                    says where. An ADDRESS other than this machine's own\n"
    "                    lets anyone who can reach it watch. Paths: / the\n"
    "                    page, /stream the panorama as MJPEG, /snapshot one\n"
    "                    JPEG, /sensor/K.jpg sensor K, /state the figures\n"
    "                    as JSON\n"
    "  DEVICE_INDEX      position of the rig in libmorvex's list, read as atoi\n"
    "                    reads it (0 when absent or not a number); a negative\n"
    "                    one (-1) is an index too, refused as out of range\n",
    "All in the working directory, each written whole under a temporary name\n"
    "first:\n"
    "  device_info       the rig's description and calibration\n"
    "  Frame-N-RAW_IMAGEk.bmp\n"
    "                    the raw image of sensor k of frame set N (N from\n"
    "                    000001)\n"
    "  timestamps.csv    the index and time stamp of every raw image\n",
    // The program's exit statuses: keep in step with its code.
    "  0  stopped by SIGINT, SIGTERM or SIGHUP; every frame set counted is\n"
    "     written and complete\n"
    "  1  a usage error (an option it does not have, such as -q or --bogus, a\n"
    "     wrong value of --preview, a second DEVICE_INDEX: one line names it,\n"
    "     before the directory or a rig is touched), another capture runs in\n"
    "     this directory, the directory already holds a recording, the\n"
    "     directory cannot be locked, DEVICE_INDEX is negative or no rig has\n"
    "     it, device_info cannot be written, RIG_CAPTURE_QUEUE_MB is not a\n"
    "     whole number from 1 to 1073741824, or the preview's address cannot\n"
    "     be bound (a port in use): then nothing is recorded\n"
    "  3  a raw frame file or timestamps.csv cannot be written (also when a\n"
    "     libmorvex read fails after that write)\n"
    "  5  out of memory, or a thread could not be started: \"Out of memory\n"
    "     while ...\" or \"Cannot start a thread while ...\"\n"
    "A failed libmorvex call prints \"Kyvra API Error: \", its text and status,\n"
    "and aborts the program. A standard error that is closed or whose reader\n"
    "has gone (a pipe into tee ended by Ctrl-C) changes none of this.\n",
    kCaptureEnvironment,
    "  $ mkdir rec && cd rec && timeout -s INT 60 rig_capture\n"
    "  $ rig_capture --preview        # then open http://127.0.0.1:8080/\n",
};
