// --help and --version of every program: what a program says about itself,
// answered before it touches a device, a module or a file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/command_line.h"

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

// What a program's command line may hold besides --help, -h and --version.
struct ProgramArguments {
    std::vector<OptionSpec> options; // the program's own long options
    SingleDash singleDash;           // whether -1 is an operand (a device index)
    size_t maxOperands;              // more are refused as extra arguments
    int usageStatus;                 // the exit status of a usage error, as the help gives it
};

// The device programs' arguments: one optional DEVICE_INDEX, -1 included.
ProgramArguments deviceIndexArguments(int usageStatus, std::vector<OptionSpec> options = {});
// The device index of such a command line: its operand read by atoi, 0 without one.
int deviceIndexOf(const CommandLine& line);

struct ProgramStart {
    std::optional<int> exitStatus; // when set, the program ends with it at once
    CommandLine line;              // otherwise what it was given
};

// The command line judged before the program touches a device, a module or
// a file. --help (-h) or --version anywhere before "--" (in full or by an
// unambiguous beginning) is answered first, whatever else stands there: the
// help or the version on standard output and status 0 (1 when standard
// output cannot be written). Then an unknown, ambiguous or misused option,
// an argument starting with "-" that is no option, or an operand beyond
// maxOperands is a usage error: one line on standard error naming it
// ("Unknown option -q (rig_capture --help tells the usage)") and
// usageStatus. A program calls this first thing.
ProgramStart startProgram(int argc, char** argv, const ProgramHelp& help, const ProgramArguments& arguments);

// The one line of a usage error that the program finds itself, in a value
// (`problem` with any outside text in it escaped already).
void printUsageError(const ProgramHelp& help, const std::string& problem);
