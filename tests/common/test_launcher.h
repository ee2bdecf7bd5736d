// How the tests start programs when the build runs under an emulator: the
// words of RIG_TEST_LAUNCHER (for example "qemu-i386 -L sysroot") go before
// every program a test starts, and RIG_TEST_TIME_FACTOR stretches the tests'
// time limits by the emulator's slowness.
#pragma once

#include <chrono>
#include <string>
#include <vector>

// The launcher's words; empty when programs start directly.
std::vector<std::string> testLauncher();

// The command line that starts program with args: launcher words, the
// program, args. argv0, when given, is what the program sees as argv[0].
std::vector<std::string> launchCommand(const std::string& program, const std::vector<std::string>& args,
                                       const std::string& argv0 = {});

// Standard error without the emulator's own report of a signal that ended
// the program ("qemu: uncaught target signal 6 (Aborted) - core dumped").
std::string withoutLauncherLines(const std::string& err);

// A time limit stretched by RIG_TEST_TIME_FACTOR (1 when unset).
std::chrono::milliseconds scaledTimeLimit(std::chrono::milliseconds limit);
