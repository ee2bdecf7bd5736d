// frame_dump: ten reads of the processed image of every sensor of one rig,
// with the header fields of every image on standard output.
#include "frame_dump.h"
#include "kyvra.h"
#include "program_help.h"

int main(int argc, char** argv)
{
    if (const std::optional<int> answered = answerHelpOrVersion(argc, argv, kProgramHelp))
        return *answered;
    return dumpFrames(argc, argv, KYVRA_IMAGE0);
}
