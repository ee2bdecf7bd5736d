// What rig_info --help says.
#include "base/program_help.h"

// The strings fill ProgramHelp by position: name, usage, description, options, files, exit
// statuses, a remark on library calls, examples. Adjacent literals join into one string, so only
// the commas separate the entries: a comma lost at the end of a block merges it with the next and
// shifts all that follow, and one added inside a block splits it. Line breaks and the column of
// each explanation are part of the text, so wrapped lines need their leading spaces. The exit
// statuses have a ranking that must survive edits: with one damaged directory and another that is
// no recording, 1 is promised, not 4.
const ProgramHelp kProgramHelp = {
    "rig_info",
    "[--check] [--json] [--plot FILE.png] [DIRECTORY...]",
    "Looks into recordings before you trust them: the rig, the frame sets\n"
    "(complete, incomplete), start, duration and rate, the frame sets the\n"
    "capture missed and where, how far apart the sensors' time stamps lie,\n"
    "the files, and whether anything is damaged, file by file. The frame\n"
    "sets are those rig_develop develops; whole means rig_develop finds\n"
    "nothing to refuse, warn about or stop on, and damage is named in its\n"
    "words. Only the capture's own file names are frame files; any other\n"
    "name is a foreign file, noted. The summary comes from device_info,\n"
    "timestamps.csv, the listing and each file's header; --check reads\n"
    "every byte. It never writes into a recording.\n"
    "\n"
    "A recording that a capture is still writing (the capture holds its\n"
    "directory's lock; rig_info only tests the lock and never takes it) is\n"
    "reported as \"being recorded\": the frame sets still being written and\n"
    "the capture's temporary files are neither damage nor leftovers, and the\n"
    "exit status tells what was found in the frame sets it has finished.\n",
    "  DIRECTORY         a recording (default: the working directory); with\n"
    "                    several, each is reported in turn\n"
    "  --check           read and decode every frame file as rig_develop would\n"
    "                    and name each damaged one with its reason; a file\n"
    "                    whose bytes differ from its line in checksums.xxh128\n"
    "                    is damaged (without that file: a note says so)\n"
    "  --json            the same facts as JSON: one object, or an array of\n"
    "                    them for several directories\n"
    "  --plot FILE.png   draw the timing of the (first) recording: the\n"
    "                    interval between frame sets, the missed ones and the\n"
    "                    sensors' spread\n"
    "A DIRECTORY that starts with - comes after -- (rig_info -- -rec).\n",
    "In each DIRECTORY, read only:\n"
    "  device_info       the rig\n"
    "  timestamps.csv    the time stamps, when there\n"
    "  checksums.xxh128  the capture's checksums, with --check, when there\n"
    "  Frame-N-RAW_IMAGEk.bmp, Frame-N-IMAGEk.bmp, Frame-N-STITCHED_IMAGE0.bmp\n"
    "                    the frame files: headers and sizes, or every byte\n"
    "                    with --check\n"
    "  FILE.png          written whole under a temporary name first\n",
    // The program's exit statuses: keep in step with its code.
    "  0  every recording is whole\n"
    "  1  a directory is not a recording (no device_info) or cannot be read;\n"
    "     the others are still reported; 1 wins over a plot not written and\n"
    "     over 4\n"
    "  2  a usage error: an option it does not have (-q, --bogus), --plot\n"
    "     without a name ending in .png; one line names it, nothing is read\n"
    "  3  an output cannot be written: the report (standard output closed,\n"
    "     a full disk, a reader gone: \"Cannot write to standard output:\n"
    "     <reason>\"; this wins over every other status) or the plot\n"
    "  4  damage was found\n"
    "  5  out of memory, or a thread could not be started: \"Out of memory\n"
    "     while ...\" or \"Cannot start a thread while ...\"\n",
    "None that matters: the program makes no libmorvex call.\n",
    "  $ rig_info out/recording-*\n"
    "  $ rig_info --check --json --plot timing.png rec\n",
};
