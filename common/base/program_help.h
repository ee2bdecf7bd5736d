// --help and --version of every program: what a program says about itself,
// answered before it touches a device, a module or a file.
#pragma once

#include <optional>

// The per-program part of the help text; each program defines its own
// kProgramHelp in its folder (help_text.cpp). Every text is one or more
// whole lines, each ended by a line feed.
struct ProgramHelp {
    const char* name;        // the program's name, as installed
    const char* arguments;   // the usage line's arguments after the name
    const char* description; // what the program does, a short paragraph
    const char* argumentList; // one indented line per argument
    const char* files;       // what it reads and writes, and where
    const char* exitStatus;  // one indented line per status
    const char* environment; // the variables that matter to it, indented
    const char* example;     // indented lines starting "$ "
};

extern const ProgramHelp kProgramHelp;

// Pieces that several programs' help texts share.
extern const char kDeviceIndexArgument[]; // DEVICE_INDEX, read by atoi
extern const char kNoFiles[];             // a program that touches no file
extern const char kDeviceEnvironment[];   // every MORVEX_SIM_* of a device program
extern const char kCaptureEnvironment[];  // rig_capture's own setting and those above
extern const char kModuleEnvironment[];   // those that matter to a module program

// Answers a command line whose first argument is --help, -h or --version:
// prints the help or the version on standard output and returns the exit
// status (0, or 1 when standard output cannot be written). Arguments after
// it are ignored. Any other command line gives nothing and is the program's
// own; a program calls this first thing in main.
std::optional<int> answerHelpOrVersion(int argc, char** argv, const ProgramHelp& help);
