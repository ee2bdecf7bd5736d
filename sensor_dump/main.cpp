// sensor_dump: ten reads of the raw image of every sensor of one rig, with
// the header fields of every image on standard output.
// Exit status 5 after "Out of memory while ..." or "Cannot start a thread
// while ...: <reason>" (see program_guard.h); 3 after "Cannot write to
// standard output: <reason>" (see result_output.h).
#include "device/frame_dump.h"
#include "kyvra.h"
#include "base/program_guard.h"
#include "base/program_help.h"

static int dumpRawImages(int argc, char** argv)
{
    return dumpFrames(argc, argv, kProgramHelp, KYVRA_RAW_IMAGE0);
}

int main(int argc, char** argv)
{
    return runGuardedProgram(argc, argv, dumpRawImages, "reading the raw images");
}
