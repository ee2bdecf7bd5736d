// What sensor_dump --help says.
#include "device/frame_dump.h"
#include "base/program_help.h"

// Values are matched to the fields of ProgramHelp by position, so their order matters. A
// namespace-scope const is local to its file unless declared extern first, so main.cpp depends on
// the included declaration.
const ProgramHelp kProgramHelp = {
    "sensor_dump",
    "[DEVICE_INDEX]",
    "Lists the rigs that libmorvex finds, opens one and reads ten frame sets of\n"
    "raw sensor images from all of its sensors; prints the header fields of\n"
    "every image (time stamp, index, format, width, height) on standard\n"
    "output.\n",
    kDeviceIndexArgument,
    kNoFiles,
    kFrameDumpExitStatus, // the statuses of dumpFrames
    kDeviceEnvironment,
    "  $ sensor_dump            # ten frame sets of rig 0\n"
    "  $ MORVEX_SIM_RIGS=vorlin6kq2v418,vorlins6kq2v418 sensor_dump 1\n",
};
