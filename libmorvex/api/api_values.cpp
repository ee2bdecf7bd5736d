// The device value accessors.
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "api/api_admission.h"
#include "api/api_context.h"
#include "api/boundary.h"
#include "runtime/ownership.h"
#include "runtime/status.h"
#include "sim/device.h"

using namespace morvex;

namespace {

// The detail of a failed value query.
std::string valueDetail(int status, const Device& device, int id, int count)
{
    // Statuses without a case give an empty detail, which leaves the text of the status to stand
    // alone.
    switch (status) {
    case kUnknownValue:
        return "value id " + std::to_string(id) + " is not in the value table";
    case kWrongValueType: {
        // Names the accessor that fits the id, so asking for an Int value through
        // kyvraGetDeviceValuerv points the program to kyvraGetDeviceValuei. Types other than Int
        // and Reals fall to the text accessor, so a new type would need its own branch.
        const ValueType type = valueTypeOf(id);
        const char* accessor = type == ValueType::Int     ? "kyvraGetDeviceValuei"
                               : type == ValueType::Reals ? "kyvraGetDeviceValuerv"
                                                          : "kyvraGetDeviceValues";
        return "value id " + std::to_string(id) + " is read with " + accessor;
    }
    case kWrongValueCount: {
        int expected = 0;
        // Called for the number of reals it stores in `expected`; the returned type is not needed
        // here.
        valueTypeOf(id, &expected);
        return "value id " + std::to_string(id) + " has " + std::to_string(expected) + " reals, not " +
               std::to_string(count);
    }
    case kNoSuchSensor:
        // The remainder finds the sensor whichever group of values the id is in. This works as
        // long as every per-sensor group starts a multiple of KYVRA_MAX_SENSORS after the first
        // one: the first id gives sensor 0, and so does the id KYVRA_MAX_SENSORS above it.
        return "value id " + std::to_string(id) + " names sensor " + std::to_string((id - KYVRA_SENSOR_DISTORTION_COEFFS0) % KYVRA_MAX_SENSORS) +
               " of a rig with " + std::to_string(device.rig().sensorCount) + " sensors";
    default:
        return std::string();
    }
}

// The stream's default precision keeps six significant digits, so 0.123456789 is traced as
// 0.123457. This affects the trace only; the program's array keeps the full doubles.
std::string joinReals(const double* values, int count)
{
    std::ostringstream text;
    for (int i = 0; i < count; ++i)
        text << (i == 0 ? "" : ",") << values[i];
    return text.str();
}


} // namespace

static int getDeviceValuei(KyvraDevice device, int id, int* value)
{
    ApiCall call("kyvraGetDeviceValuei");
    call.handle("device", device).arg("id", id);
    // Set by admitDeviceCall when it returns null, in which case the call is over and this is its
    // result. Checks of the program's pointers come after it, so a bad device is reported before a
    // null pointer.
    int admission = kOk;
    Device* open = admitDeviceCall(call, device, admission, id);
    if (open == nullptr)
        return admission;
    if (value == nullptr)
        return call.finish(kInvalidArgument, std::string(), "the value pointer is null");
    const int status = rigValueInt(open->rig(), id, value);
    // The count of 1 stands for the single value asked for; valueDetail uses it only in its text
    // for kWrongValueCount.
    if (status != kOk)
        return call.finish(status, std::string(), valueDetail(status, *open, id, 1));
    return call.finish(kOk, "value=" + std::to_string(*value));
}

static int getDeviceValuerv(KyvraDevice device, int id, double* values, int count)
{
    ApiCall call("kyvraGetDeviceValuerv");
    call.handle("device", device).arg("id", id).arg("count", count);
    int admission = kOk;
    Device* open = admitDeviceCall(call, device, admission, id);
    if (open == nullptr)
        return admission;
    if (values == nullptr)
        return call.finish(kInvalidArgument, std::string(), "the values pointer is null");
    // The program's count goes along so that a mismatch with the size of the value can be refused,
    // with both numbers named in the detail.
    const int status = rigValueReals(open->rig(), id, values, count);
    if (status != kOk)
        return call.finish(status, std::string(), valueDetail(status, *open, id, count));
    // The reals are joined only when tracing, which spares ordinary reads the formatting.
    return call.finish(kOk, call.tracing() ? "values=" + joinReals(values, count) : std::string());
}

// The program owns the text it receives and gives it back through kyvraFree, which accepts
// Owned::Text.
static int getDeviceValues(KyvraDevice device, int id, char** text)
{
    ApiCall call("kyvraGetDeviceValues");
    call.handle("device", device).arg("id", id);
    int admission = kOk;
    Device* open = admitDeviceCall(call, device, admission, id);
    if (open == nullptr)
        return admission;
    if (text == nullptr)
        return call.finish(kInvalidArgument, std::string(), "the text pointer is null");
    // Fetched into a local string first, so an unknown or mistyped id fails before any block is
    // allocated for the program.
    std::string value;
    const int status = rigValueText(open->rig(), id, value);
    if (status != kOk)
        return call.finish(status, std::string(), valueDetail(status, *open, id, 1));
    // The extra byte is for the terminator: "abc" takes 4 bytes. An empty value still takes 1, so
    // malloc is never asked for 0 bytes and null can only mean that memory ran out.
    ReleaseOnFailure copy(std::malloc(value.size() + 1), destroyWithFree);
    if (copy.get() == nullptr)
        return call.finish(kOutOfMemory);
    std::memcpy(copy.get(), value.c_str(), value.size() + 1);
    // Built while the guard still holds the copy, because joining strings can throw. Only then
    // does the program's pointer get the text.
    const std::string results = "text=" + handOut(Owned::Text, copy.get(), destroyWithFree) + " value=\"" + value + "\"";
    *text = copy.handOver<char>();
    return call.finish(kOk, results);
}

// The exported operations, each through the boundary.
extern "C" int kyvraGetDeviceValuei(KyvraDevice device, int id, int* value)
{
    return atBoundary("kyvraGetDeviceValuei", [&] { return getDeviceValuei(device, id, value); });
}

extern "C" int kyvraGetDeviceValuerv(KyvraDevice device, int id, double* values, int count)
{
    return atBoundary("kyvraGetDeviceValuerv", [&] { return getDeviceValuerv(device, id, values, count); });
}

extern "C" int kyvraGetDeviceValues(KyvraDevice device, int id, char** text)
{
    return atBoundary("kyvraGetDeviceValues", [&] { return getDeviceValues(device, id, text); });
}
