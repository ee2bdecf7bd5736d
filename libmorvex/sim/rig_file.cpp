/*
 * Parses a rig description from whitespace-separated tokens in a fixed order and checks it before
 * handing it over. loadRigFile reads the file into memory under a size limit and passes the text
 * to parseRigText, which pulls tokens through a TokenReader. The reader keeps the first fault, and
 * the flag `ok` stops further reading once a step has failed. Values are collected in a local
 * description that replaces the caller's only at the very end.
 */
#include "sim/rig_file.h"

#include <filesystem>
#include <istream>
#include <sstream>

#include "imaging/filter_values.h"
#include "kyvra.h"
#include "runtime/input_files.h"
#include "runtime/numbers.h"

namespace morvex {

namespace {

// Reads whitespace-separated tokens and turns the faults of each into one
// error text that names the file.
class TokenReader {
public:
    // Keeps references to both the stream and the name, so they must outlive the reader.
    TokenReader(std::istream& in, const std::string& name) : in_(in), name_(name) {}

    bool token(std::string& out, const std::string& what)
    {
        if (in_ >> out)
            return true;
        return fail(what + " is missing");
    }

    bool integer(int& out, const std::string& what)
    {
        std::string text;
        if (!token(text, what))
            return false;
        switch (parseWhole(text, out)) {
        case NumberParse::Ok:
            return true;
        case NumberParse::OutOfRange:
            return fail(what + " \"" + text + "\" is out of the integer range");
        default:
            return fail(what + " \"" + text + "\" is not an integer");
        }
    }

    // Reals as the recording writer prints them.
    bool real(double& out, const std::string& what)
    {
        std::string text;
        // Running out of tokens records no error here, unlike in token(), which leaves room for
        // the caller's message about the incomplete block.
        if (!(in_ >> text))
            return false; // the caller tells how far the block got
        switch (parseReal(text, out)) {
        case NumberParse::Ok:
            return true;
        case NumberParse::OutOfRange:
            return fail(what + " \"" + text + "\" is not a finite real");
        default:
            return fail(what + " \"" + text + "\" is not a real");
        }
    }

    bool atEnd()
    {
        // Anything but whitespace after the last block is a fault, so a sensor count lower than
        // the number of blocks in the text is noticed.
        std::string extra;
        if (in_ >> extra)
            return fail("unexpected token \"" + extra + "\" after the last sensor block");
        return true;
    }

    bool fail(const std::string& what)
    {
        // The first fault wins; later calls change nothing. Returning false lets callers write
        // `return fail(...)`, and lets an outer function report a general fault without hiding a
        // more exact one.
        if (error_.empty())
            error_ = "rig file " + name_ + ": " + what;
        return false;
    }

    const std::string& error() const { return error_; }

private:
    std::istream& in_;
    const std::string& name_;
    std::string error_;
};

// Pairs the label used in error texts with the field to fill. The order of the entries in a table
// is the order in which the tokens are read.
struct NamedInt {
    const char* name;
    int RigDescription::*member;
};

// Fills `calibration` in place, so after a failure it may hold part of a block; parseRigText then
// discards the whole description.
bool readSensorBlock(TokenReader& reader, int sensor, SensorCalibration& calibration)
{
    static constexpr int kBlockReals = 5 + 9 + 9 + 3;
    struct Part {
        const char* name;
        double* values;
        int count;
    };
    const Part parts[] = {{"D", calibration.D.data(), 5},
                          {"K", calibration.K.data(), 9},
                          {"R", calibration.R.data(), 9},
                          {"T", calibration.T.data(), 3}};
    int read = 0;
    for (const Part& part : parts) {
        // `read` runs on across the parts, while `i` restarts in each. A text that stops before
        // K[2] has 5 + 2 reals and is reported as ending after 7 of 26.
        for (int i = 0; i < part.count; ++i, ++read) {
            const std::string what = "sensor block " + std::to_string(sensor) + ": " + part.name + "[" +
                                     std::to_string(i) + "]";
            if (!reader.real(part.values[i], what)) {
                // This text is kept only if the tokens ran out; for a malformed real, reader.real
                // has already recorded its own fault.
                return reader.fail("sensor block " + std::to_string(sensor) + " ends after " + std::to_string(read) +
                                   " of " + std::to_string(kBlockReals) + " reals");
            }
        }
    }
    return true;
}

// Both limits are inclusive.
bool checkRange(TokenReader& reader, const char* name, int value, int low, int high)
{
    if (value >= low && value <= high)
        return true;
    return reader.fail(std::string(name) + " " + std::to_string(value) + " is outside " + std::to_string(low) +
                       " .. " + std::to_string(high));
}

} // namespace

bool parseRigText(std::istream& in, const std::string& name, RigDescription& rig, std::string& error)
{
    TokenReader reader(in, name);
    RigDescription parsed;
    static const NamedInt kHeaderInts[] = {
        {"colour (value 9)", &RigDescription::color},
        {"sensor count (value 7)", &RigDescription::sensorCount},
        {"sensor width (value 5)", &RigDescription::width},
        {"sensor height (value 6)", &RigDescription::height},
    };
    static const NamedInt kStitchingInts[] = {
        {"stitching radius (value 71)", &RigDescription::stitchingRadius},
        {"stitching rotation (value 72)", &RigDescription::stitchingRotation},
        {"stitching scale width (value 73)", &RigDescription::stitchingScaleWidth},
        {"stitching crop (value 74)", &RigDescription::stitchingCrop},
    };
    // From here on each step is tied to `ok`, so nothing more is consumed after a fault and the
    // error stays with the token that caused it.
    bool ok = reader.token(parsed.model, "model identifier") && reader.token(parsed.secondId, "second identification");
    for (const NamedInt& v : kHeaderInts)
        ok = ok && reader.integer(parsed.*(v.member), v.name);
    for (int i = 0; ok && i < 7; ++i)
        ok = reader.integer(parsed.values16to22[static_cast<size_t>(i)], "value " + std::to_string(16 + i));
    for (const NamedInt& v : kStitchingInts)
        ok = ok && reader.integer(parsed.*(v.member), v.name);

    // These checks come before the resize below: a negative sensor count would turn into a huge
    // size_t, and the limits keep the allocation small.
    ok = ok && checkRange(reader, "sensor count", parsed.sensorCount, 0, KYVRA_MAX_SENSORS) &&
         checkRange(reader, "sensor width", parsed.width, 1, kMaxRigFileImageSide) &&
         checkRange(reader, "sensor height", parsed.height, 1, kMaxRigFileImageSide);
    if (ok && parsed.color != 0 && (parsed.width < 2 || parsed.height < 2)) {
        ok = reader.fail("colour sensors of " + std::to_string(parsed.width) + " x " + std::to_string(parsed.height) +
                         " are too small for their mosaic (at least 2 x 2)");
    }
    // The image filter refuses values outside its ranges, so a rig that
    // reported them could not develop its own recordings.
    for (size_t i = 0; ok && i < kFilterValues.size(); ++i) {
        // Entry i of kFilterValues is matched with values16to22[i] by position, so the table has
        // to follow the order of values 16 .. 22. The check applies to mono rigs too, including
        // values 20 .. 22.
        const FilterValue& v = kFilterValues[i];
        ok = checkRange(reader, ("value " + std::to_string(v.id)).c_str(), parsed.values16to22[i], v.range.low,
                        v.range.high);
    }

    if (ok)
        parsed.sensors.resize(static_cast<size_t>(parsed.sensorCount));
    // `s` appears in error texts as the block number, so blocks count from 0. With a sensor count
    // of 0 no block is read and atEnd must find the end right away.
    for (int s = 0; ok && s < parsed.sensorCount; ++s)
        ok = readSensorBlock(reader, s, parsed.sensors[static_cast<size_t>(s)]);
    ok = ok && reader.atEnd();
    if (!ok) {
        error = reader.error();
        return false;
    }
    rig = std::move(parsed);
    return true;
}

bool loadRigFile(const std::string& path, RigDescription& rig, std::string& error)
{
    std::error_code ec;
    // Tested first to give a directory its own message. If the test itself fails, it yields false,
    // and readRegularFile below reports what is wrong.
    if (std::filesystem::is_directory(path, ec)) {
        error = "rig file " + path + ": is a directory";
        return false;
    }
    // A rig description of the largest rig is far below this.
    constexpr size_t kMaxRigFileBytes = 1u << 20;
    std::vector<unsigned char> bytes;
    std::string why;
    if (!readRegularFile(path, kMaxRigFileBytes, bytes, why)) {
        error = "rig file " + path + ": cannot be read (" + why + ")";
        return false;
    }
    // The bytes are copied into a stream so that files and already open text go through the same
    // parser; `path` becomes the name in its errors.
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    return parseRigText(in, path, rig, error);
}

} // namespace morvex
