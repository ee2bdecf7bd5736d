/*
 * Takes the simulator's settings from the process environment as raw optional texts, and turns the
 * frame rate's text into a checked number. Reading judges nothing: a malformed rate is found when
 * parseFps gets it.
 */
#include "runtime/sim_config.h"

#include <charconv>
#include <cstdlib>

#include "runtime/frame_period.h"
#include "runtime/numbers.h"

namespace morvex {

namespace {

std::optional<std::string> variable(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr)
        return std::nullopt;
    // Copied, since a later change of the environment may invalidate getenv's pointer. A variable
    // set to nothing gives an empty string, not nullopt.
    return std::string(value);
}

} // namespace

std::string trimSpaces(const std::string& text)
{
    const char* space = " \t\r\n";
    const size_t begin = text.find_first_not_of(space);
    // Without this return, a text of nothing but spaces would make substr throw, as npos is no
    // valid start.
    if (begin == std::string::npos)
        return std::string();
    return text.substr(begin, text.find_last_not_of(space) - begin + 1);
}

bool SimEnvironment::operator==(const SimEnvironment& other) const
{
    // Compares the texts, not their meaning: "25" and "25.0" differ, and so do unset and empty.
    return rigs == other.rigs && fps == other.fps && fail == other.fail && trace == other.trace && index == other.index &&
           drop == other.drop && photometry == other.photometry;
}

SimEnvironment readSimEnvironment()
{
    SimEnvironment env;
    env.rigs = variable("MORVEX_SIM_RIGS");
    env.fps = variable("MORVEX_SIM_FPS");
    env.fail = variable("MORVEX_SIM_FAIL");
    env.trace = variable("MORVEX_SIM_TRACE");
    env.index = variable("MORVEX_SIM_INDEX");
    env.drop = variable("MORVEX_SIM_DROP");
    env.photometry = variable("MORVEX_SIM_PHOTOMETRY");
    return env;
}

bool parseFps(const std::optional<std::string>& text, double& fps, std::string& error)
{
    // Stays 0 on every failure; the parsed rate is stored only after both checks.
    fps = 0.0;
    if (!text || text->empty())
        return true;
    double value = 0.0;
    if (parseReal(trimSpaces(*text), value) != NumberParse::Ok || value < 0.0 || value > kMaxFps) {
        error = "MORVEX_SIM_FPS=" + *text + " is not a number from 0 to 10000";
        return false;
    }
    // A rate so low that its period overflows the pacing clock would leave
    // reads unpaced and time stamps wrapping: refused like any other.
    if (value > 0.0 && !framePeriodOf(value)) {
        // The shortest text that reads back as the bound, in no locale's way.
        char lowest[32];
        // to_chars writes no terminating null, so the message takes the characters up to
        // written.ptr.
        const std::to_chars_result written = std::to_chars(lowest, lowest + sizeof lowest, lowestPacedFps());
        error = "MORVEX_SIM_FPS=" + *text + " is too low: its frame period is beyond the clock's " +
                std::to_string(kLongestFramePeriod.count()) + " ns; a rate must be 0 or above " +
                std::string(lowest, written.ptr);
        return false;
    }
    fps = value;
    return true;
}

} // namespace morvex
