// What rig_capture --help says.
#include "program_help.h"

// Entries are matched to ProgramHelp by position. Neighbouring literals without a comma between
// them join into one text, so a comma dropped between two entries merges them and shifts those
// after it. capture() hands this to answerHelpOrVersion first, so a run answered there returns
// before the stop handlers are installed or the directory is locked. Some numbers are written out
// by hand: 1073741824 is kMaxQueueMegabytes (2^30), which badQueueSizeLine() takes from the
// constant, and status 3 is kExitWriteFailed in main.cpp. A change to either must be made here
// too.
const ProgramHelp kProgramHelp = {
    "rig_capture",
    "[DEVICE_INDEX]",
    "Records a rig into the working directory until it is stopped with Ctrl-C\n"
    "(SIGINT), SIGTERM or SIGHUP, which end the capture after a complete frame\n"
    "set; what is queued is written before the closing line.\n"
    "Reports every frame set the capture missed and closes with\n"
    "\"Captured N frame sets, M missed\". Run it in an empty directory.\n",
    kDeviceIndexArgument,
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
    "  1  another capture runs in this directory, the directory already holds\n"
    "     a recording, the directory cannot be locked, DEVICE_INDEX is negative\n"
    "     or no rig has it, device_info cannot be written, or\n"
    "     RIG_CAPTURE_QUEUE_MB is not a whole number from 1 to 1073741824\n"
    "  3  a raw frame file or timestamps.csv cannot be written (also when a\n"
    "     libmorvex read fails after that write)\n"
    "  5  out of memory, or a thread could not be started: \"Out of memory\n"
    "     while ...\" or \"Cannot start a thread while ...\"\n"
    "A failed libmorvex call prints \"Kyvra API Error: \", its text and status,\n"
    "and aborts the program. A standard error that is closed or whose reader\n"
    "has gone (a pipe into tee ended by Ctrl-C) changes none of this.\n",
    kCaptureEnvironment,
    "  $ mkdir rec && cd rec && timeout -s INT 60 rig_capture\n",
};
