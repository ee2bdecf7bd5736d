// What panorama_video --help says.
#include "base/program_help.h"

// Holds the texts that makeVideoFromArguments() hands to startProgram, one field per comma,
// matched by position. The numbers are plain copies: 0.1, 1000 and 10 stand in frame_rate.h as
// constants, and panorama.mp4 is chosen in main.cpp, so each changes in both places. Stamps 1 ns
// apart, for example, give 1e9 frames per second, beyond 1000, and the video gets 10. With
// panoramas 1, 2 and 4 present, counting ends at 2 and the video has two frames. Statuses 1 and 2
// mean bad input and usage here, the reverse of panorama_compose. A stop has no status listed,
// because kStopped becomes an end by signal.
const ProgramHelp kProgramHelp = {
    "panorama_video",
    "[OUTPUT]",
    "Puts the stitched panoramas of a developed recording, from frame set 1 up\n"
    "to the first one missing, into one video, at the frame rate of the\n"
    "recording's time stamps (10 frames per second without them). A rate from\n"
    "the time stamps outside 0.1 to 1000 frames per second is taken for damaged\n"
    "stamps: the video then gets 10 frames per second, and a line says so.\n",
    "  OUTPUT            the video's name (default panorama.mp4); .mp4 holds\n"
    "                    H.264, .avi Motion JPEG; a name that starts with -\n"
    "                    comes after -- (panorama_video -- -v.mp4)\n",
    "All in the working directory:\n"
    "  Frame-N-STITCHED_IMAGE0.bmp\n"
    "                    read: the panoramas rig_develop wrote\n"
    "  timestamps.csv    read, when there: the recording's time stamps\n"
    "  OUTPUT            written whole under a temporary name first; a failed\n"
    "                    run leaves none\n",
    // The program's exit statuses: keep in step with its code.
    "  0  the video is complete\n"
    "  1  no panorama, or one cannot be decoded or has another size than the\n"
    "     first\n"
    "  2  a usage error: an option it does not have (--bogus) or a second\n"
    "     argument; one line names it, and nothing is read or written\n"
    "  3  OUTPUT has an unknown extension or cannot be opened or written, or\n"
    "     the encoder refuses it (\"Cannot encode OUTPUT: ...\" names what it\n"
    "     refused: the frame size, the frame rate or the codec)\n"
    "  5  out of memory, or a thread could not be started: \"Out of memory\n"
    "     while ...\" or \"Cannot start a thread while ...\"\n"
    "SIGINT, SIGTERM or SIGHUP stops it between two frames: nothing is left\n"
    "of the video, and the program ends by that signal.\n",
    "None that matters: the program makes no libmorvex call.\n",
    "  $ cd rec && panorama_video panorama.avi\n",
};
