/*
 * Parses the text that describes how the simulated sensors differ from ideal ones, and answers
 * questions about the result. parsePhotometry splits the text into fields at ';' and gains at ',',
 * checking each number against the limits below. An unset text stands for the default description,
 * while an empty one or "none" leaves a default-constructed SensorPhotometry. gainOf and ideal
 * only read the finished values.
 */
#include "runtime/sim_photometry.h"

#include "runtime/numbers.h"
#include "runtime/sim_config.h"

namespace morvex {

namespace {

// These limits are repeated as plain numbers in the error messages of parsePhotometry; change both
// together.
constexpr double kMinGain = 0.1, kMaxGain = 10.0;
constexpr double kMaxVignette = 0.9;
constexpr double kMaxNoise = 50.0;

// Empty parts are kept, and an empty text gives one empty part. That is why "gains=1,,2" and a
// trailing ';' are refused by the caller instead of being skipped.
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t end = text.find(separator, start);
        parts.push_back(trimSpaces(text.substr(start, end == std::string::npos ? std::string::npos : end - start)));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

// value is overwritten by any readable number, even one outside the range, so a caller must not
// use it after false.
bool realIn(const std::string& text, double low, double high, double& value)
{
    return parseReal(text, value) == NumberParse::Ok && value >= low && value <= high;
}

} // namespace

// Gains spread as those of sensors running their own exposure, lenses that
// lose a fifth of the light in the corners, and one level of read noise.
const char* const kDefaultPhotometryText = "gains=0.94,1.04,0.97,1.07,0.98;vignette=0.2;noise=1";

double SensorPhotometry::gainOf(int sensor) const
{
    if (gains.empty() || sensor < 0)
        return 1.0;
    // The list repeats over the sensors: with the five default gains, sensor 6 uses index 6 % 5 =
    // 1, which is 1.04.
    return gains[static_cast<size_t>(sensor) % gains.size()];
}

bool SensorPhotometry::ideal() const
{
    // Exact comparison is intended to find values that change nothing, so a list such as "1,1"
    // counts as ideal just like no list.
    for (double g : gains)
        if (g != 1.0)
            return false;
    return vignette == 0.0 && noise == 0.0;
}

SensorPhotometry defaultSensorPhotometry()
{
    SensorPhotometry p;
    std::string error;
    parsePhotometry(std::string(kDefaultPhotometryText), p, error);
    return p;
}

bool parsePhotometry(const std::optional<std::string>& text, SensorPhotometry& out, std::string& error)
{
    // The default text is passed as a set value, so this calls itself only once.
    if (!text)
        return parsePhotometry(std::string(kDefaultPhotometryText), out, error);
    out = SensorPhotometry();
    const std::string whole = trimSpaces(*text);
    if (whole.empty() || whole == "none")
        return true;
    // Each refusal goes through here because fields may already have been stored, including an
    // out-of-range number from realIn. Resetting out keeps a half-read description from reaching
    // the caller.
    auto fail = [&](const std::string& why) {
        error = "MORVEX_SIM_PHOTOMETRY '" + *text + "': " + why;
        out = SensorPhotometry();
        return false;
    };
    for (const std::string& field : split(whole, ';')) {
        const size_t equals = field.find('=');
        if (equals == std::string::npos)
            return fail("expected none or key=value fields separated by ';' (gains, vignette, noise)");
        const std::string key = trimSpaces(field.substr(0, equals));
        const std::string value = trimSpaces(field.substr(equals + 1));
        if (key == "gains") {
            // A repeated gains field replaces the earlier list instead of extending it, as a
            // repeated vignette or noise also overwrites.
            out.gains.clear();
            for (const std::string& g : split(value, ',')) {
                double gain = 0;
                if (!realIn(g, kMinGain, kMaxGain, gain))
                    return fail("gains: expected numbers from 0.1 to 10 separated by commas");
                out.gains.push_back(gain);
            }
        } else if (key == "vignette") {
            if (!realIn(value, 0.0, kMaxVignette, out.vignette))
                return fail("vignette: expected a number from 0 to 0.9");
        } else if (key == "noise") {
            if (!realIn(value, 0.0, kMaxNoise, out.noise))
                return fail("noise: expected a number from 0 to 50");
        } else {
            return fail("unknown field '" + key + "' (gains, vignette, noise)");
        }
    }
    return true;
}

} // namespace morvex
