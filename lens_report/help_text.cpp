// What lens_report --help says.
#include "base/program_help.h"

// reportCalibration passes this text to startProgram, which can end the program before a
// DeviceSession exists. The statuses are written out by hand: 1 is returned when hasDevice refuses
// the index, 2 is kUsageStatus, and 3 comes from stopForOutput, which releases the session before
// it reports. lens_report.cpp uses this object, so an extern declaration must precede it, as a
// namespace-scope const is otherwise local to its file.
const ProgramHelp kProgramHelp = {
    "lens_report",
    "[DEVICE_INDEX]",
    "Prints the calibration that a rig carries on standard output: the image\n"
    "size and the D, K, R and T matrices of every sensor, then the rig's four\n"
    "stitching parameters.\n",
    kDeviceIndexArgument,
    kNoFiles,
    // The program's exit statuses: keep in step with its code.
    "  0  the calibration printed\n"
    "  1  DEVICE_INDEX is negative or no rig has it: \"No cameras found.\"\n"
    "  2  a usage error: an option it does not have (-q, --bogus) or a second\n"
    "     argument; one line names it, and no rig is opened\n"
    "  3  standard output cannot be written (closed, or its reader has gone):\n"
    "     the report stops, the rig is released and \"Cannot write to\n"
    "     standard output: <reason>\" goes to standard error\n"
    "  5  out of memory, or a thread could not be started: \"Out of memory\n"
    "     while ...\" or \"Cannot start a thread while ...\"\n"
    "A failed libmorvex call prints \"Kyvra API Error: \" and its status and\n"
    "aborts the program.\n",
    kDeviceEnvironment,
    "  $ lens_report 0 > calibration.txt\n",
};
