// What frame_dump --help says.
#include "device/frame_dump.h"
#include "base/program_help.h"

// main hands this to answerHelpOrVersion before it calls dumpFrames, so a request answered there
// ends the program without reading a frame set. Entries go by position, and adjacent literals
// join, so only the commas separate them.
const ProgramHelp kProgramHelp = {
    "frame_dump",
    "[DEVICE_INDEX]",
    "Lists the rigs that libmorvex finds, opens one and reads ten frame sets of\n"
    "processed (debayered and filtered) images from all of its sensors;\n"
    "prints the header fields of every image (time stamp, index, format,\n"
    "width, height) on standard output.\n",
    kDeviceIndexArgument,
    kNoFiles,
    kFrameDumpExitStatus, // the statuses of dumpFrames
    kDeviceEnvironment,
    "  $ frame_dump            # ten frame sets of rig 0\n"
    "  $ MORVEX_SIM_RIGS=vorlin6kq2v418,vorlins6kq2v418 frame_dump 1\n",
};
