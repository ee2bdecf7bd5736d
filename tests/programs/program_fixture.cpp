/*
 * Builds launches of the program under test and reads back the call trace it leaves. launch() sets
 * work as the program's directory and names one trace file in files; traceLines() reads that file
 * and the other trace queries filter its lines. Nothing is cached, so a query sees the file as it
 * stands at that moment. A test that runs several programs removes the trace in between when its
 * counts must cover a single run.
 */
#include "program_fixture.h"

#include <algorithm>
#include <sstream>

const char kMonoRigTwoSensors[] =
    "monotest2 SN-2\n"
    "0 2 64 48 10 11 12 13 0 0 0 3000 0 1000 1\n"
    "\n"
    "-0.1 0.01 0 0 0\n"
    "60 0 32 0 60 24 0 0 1\n"
    "1 0 0 0 1 0 0 0 1\n"
    "0 0 0\n"
    "\n"
    "-0.1 0.01 0 0 0\n"
    "60 0 32 0 60 24 0 0 1\n"
    "0 0 -1 0 1 0 1 0 0\n"
    "0 0 0\n"
    "\n";

const char kColourRigOneSensor[] =
    "colourtest1 SN-1\n"
    "1 1 64 48 10 11 12 13 20 21 22 3000 0 1000 1\n"
    "\n"
    "0 0 0 0 0\n"
    "60 0 32 0 60 24 0 0 1\n"
    "1 0 0 0 1 0 0 0 1\n"
    "0 0 0\n"
    "\n";

const char kWideRigOneSensor[] =
    "widetest1 SN-W\n"
    "0 1 1504 960 10 11 12 13 0 0 0 3000 0 1000 1\n"
    "\n"
    "0 0 0 0 0\n"
    "1000 0 752 0 1000 480 0 0 1\n"
    "1 0 0 0 1 0 0 0 1\n"
    "0 0 0\n"
    "\n";

const char kRigWithoutSensors[] =
    "zerotest0 SN-0\n"
    "0 0 64 48 10 11 12 13 0 0 0 3000 0 1000 1\n"
    "\n";

const char kThreeSensorRig[] =
    "lenstest3 SN-3\n"
    "0 3 752 480 10 11 12 13 0 0 0 5000000 0 1000 1\n"
    "\n"
    "-0.457145 0.241763 -0.00143307 -0.00129977 -0.0582808\n"
    "520.617 0 360.782 0 522.858 201.888 0 0 1\n"
    "1 0 0 0 1 0 0 0 1\n"
    "0 0 0\n"
    "\n"
    "-0.4 0.2 0 0 0\n"
    "1234.5678 0 376 0 1234.5678 240 0 0 1\n"
    "0 0 -1 0 1 0 1 0 0\n"
    "3.09546e-05 0 0\n"
    "\n"
    "-0.3 0.1 0 0 0\n"
    "500 0 376 0 500 240 0 0 1\n"
    "-1 0 0 0 1 0 0 0 -1\n"
    "0 -0.05 0\n"
    "\n";

std::string ProgramTest::rigFile(const std::string& name, const std::string& content)
{
    const std::filesystem::path path = files.path() / name;
    writeFile(path, content);
    return path.string();
}

void ProgramTest::emptyWorkingDirectory() const
{
    for (const auto& entry : std::filesystem::directory_iterator(work.path()))
        std::filesystem::remove_all(entry.path());
}

Launch ProgramTest::launch(const std::string& program, std::vector<std::string> args,
                           std::map<std::string, std::string> env)
{
    // emplace does not replace an entry the caller already passed, so a test can name another
    // trace file. A test that wants no trace erases the entry from the returned Launch.
    env.emplace("MORVEX_SIM_TRACE", tracePath());
    Launch result;
    result.program = program;
    result.args = std::move(args);
    result.env = std::move(env);
    result.workingDirectory = work.path();
    return result;
}

std::vector<std::string> ProgramTest::traceLines() const
{
    std::vector<std::string> lines;
    std::istringstream in(readFile(tracePath()));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> ProgramTest::traceOperations() const
{
    std::vector<std::string> operations;
    // Other lines, such as the release checks, are skipped. The name ends at the first space; in a
    // line without one, find gives npos and substr keeps the whole line.
    for (const std::string& line : traceLines())
        if (line.rfind("kyvra", 0) == 0)
            operations.push_back(line.substr(0, line.find(' ')));
    return operations;
}

int ProgramTest::successfulReads() const
{
    int reads = 0;
    // The space after the name keeps out longer operation names, and the spaces around 0 make the
    // status exactly 0.
    for (const std::string& line : traceLines())
        if (line.rfind("kyvraDeviceReadData ", 0) == 0 && line.find(" -> 0 ") != std::string::npos)
            ++reads;
    return reads;
}

int ProgramTest::unreleasedAtExit() const
{
    int count = -1;
    // A later check overwrites an earlier one, so the last one counts. The offset 6 is the length
    // of " open=", so " open=2" yields 2.
    for (const std::string& line : traceLines()) {
        const size_t at = line.find(" open=");
        if (line.rfind("release-check", 0) == 0 && at != std::string::npos)
            count = std::stoi(line.substr(at + 6));
    }
    return count;
}

int countOf(const std::vector<std::string>& items, const std::string& item)
{
    return static_cast<int>(std::count(items.begin(), items.end(), item));
}
