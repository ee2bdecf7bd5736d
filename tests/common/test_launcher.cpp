/*
 * Turns the two environment variables into what a test needs to start a program and judge its
 * result: the command's words, the error text to compare and the time to wait. The variables are
 * read afresh on each call, and without them commands, text and limits stay as given.
 */
#include "test_launcher.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>

std::vector<std::string> testLauncher()
{
    std::vector<std::string> words;
    const char* launcher = std::getenv("RIG_TEST_LAUNCHER");
    std::istringstream in(launcher != nullptr ? launcher : "");
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

std::vector<std::string> launchCommand(const std::string& program, const std::vector<std::string>& args,
                                       const std::string& argv0)
{
    std::vector<std::string> command = testLauncher();
    if (command.empty()) {
        command.push_back(argv0.empty() ? program : argv0);
    } else {
        // The emulator passes its own argv[0] option through to the program.
        if (!argv0.empty() && std::filesystem::path(command.front()).filename().string().rfind("qemu", 0) == 0) {
            // The option must stand before the program: "qemu-i386 -L sysroot -0 name program
            // args".
            command.push_back("-0");
            command.push_back(argv0);
        }
        command.push_back(program);
    }
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

std::string withoutLauncherLines(const std::string& err)
{
    if (testLauncher().empty())
        return err;
    std::istringstream in(err);
    std::string kept;
    for (std::string line; std::getline(in, line);) {
        // The match is at the start of the line, so the same words further in are kept.
        if (line.rfind("qemu: uncaught target signal ", 0) == 0)
            continue;
        kept += line;
        // A last line without a newline stops at the end of the text and gets none added.
        if (!in.eof())
            kept += '\n';
    }
    return kept;
}

std::chrono::milliseconds scaledTimeLimit(std::chrono::milliseconds limit)
{
    const char* factorText = std::getenv("RIG_TEST_TIME_FACTOR");
    const double factor = factorText != nullptr ? std::atof(factorText) : 1.0;
    // Text that is no number reads as 0 and lands here too, so a limit is never shortened; 1000 ms
    // with factor 2.5 becomes 2500.
    if (factor <= 1.0)
        return limit;
    return std::chrono::milliseconds(static_cast<long long>(static_cast<double>(limit.count()) * factor));
}
