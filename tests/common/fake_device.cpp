/*
 * Answers the device queries of the binding from maps that a test fills in, so saving code can run
 * without a real device. A handle is the address of a FakeDevice; each query notes its id, then
 * fails on request, or looks the id up and copies the value out. Strings are handed out as heap
 * copies and entered in a set shared by all fakes, from which kyvraFree strikes them. Tests read
 * that set's size to find strings that were never released.
 */
#include "fake_device.h"

#include <cstdio>
#include <cstdlib>
#include <set>
#include <cstring>

namespace {

// Undoes FakeDevice::handle(), which passes the object's own address. The rig must therefore stay
// alive and in place while its handle is in use.
FakeDevice& fake(KyvraDevice device)
{
    return *static_cast<FakeDevice*>(device);
}

// A status of the fake's own for a value it does not hold.
constexpr int kUnknownValue = 41;

std::set<void*>& liveTexts()
{
    // One set for the whole process, created at first use. A string still held at the end of one
    // test also counts in the next.
    static std::set<void*> texts;
    return texts;
}

} // namespace

size_t fakeTextsHeld()
{
    return liveTexts().size();
}

FakeDevice FakeDevice::colourRig(int sensorCount)
{
    FakeDevice rig;
    rig.texts[KYVRA_DEVICE_MODEL] = std::string("vorlin6kq2v418");
    rig.texts[KYVRA_DEVICE_STRING_81] = std::string("SN-0042");
    rig.ints = {{KYVRA_COLOR, 1},
                {KYVRA_SENSOR_COUNT, sensorCount},
                {KYVRA_SENSOR_WIDTH, 752},
                {KYVRA_SENSOR_HEIGHT, 480},
                {16, 160},
                {17, 170},
                {18, 180},
                {19, -190},
                {20, 200},
                {21, 210},
                {22, 220},
                {KYVRA_STITCHING_RADIUS, 5000000},
                {KYVRA_STITCHING_ROTATION, 0},
                {KYVRA_STITCHING_SCALEWIDTH, 1000},
                {KYVRA_STITCHING_CROP, 1}};
    // The index is added to one value in three of the groups so that sensors can be told apart;
    // the rotation is the same for all. A count of zero or less leaves reals empty.
    for (int i = 0; i < sensorCount; ++i) {
        rig.reals[KYVRA_SENSOR_DISTORTION_COEFFS0 + i] = {-0.457145, 0.241763, -0.00143307, -0.00129977 - i, -0.0582808};
        rig.reals[KYVRA_SENSOR_INTRINSICS0 + i] = {520.617 + i, 0, 360.782, 0, 522.858, 201.888, 0, 0, 1};
        rig.reals[KYVRA_SENSOR_ROTATION0 + i] = {1, 0, 0, 0, 0.5, -0.866025, 0, 0.866025, 0.5};
        rig.reals[KYVRA_SENSOR_TRANSLATION0 + i] = {0.1 * i, -3.09546e-05, 2};
    }
    return rig;
}

extern "C" {

int kyvraGetDeviceValuei(KyvraDevice device, int id, int* value)
{
    FakeDevice& rig = fake(device);
    // Noted before anything can fail, so a refused query still appears in the order. On failure
    // the caller's value is left untouched.
    rig.queried.push_back(id);
    if (id == rig.failingId)
        return rig.failStatus;
    const auto found = rig.ints.find(id);
    if (found == rig.ints.end())
        return kUnknownValue;
    *value = found->second;
    return 0;
}

int kyvraGetDeviceValuerv(KyvraDevice device, int id, double* values, int count)
{
    FakeDevice& rig = fake(device);
    rig.queried.push_back(id);
    if (id == rig.failingId)
        return rig.failStatus;
    const auto found = rig.reals.find(id);
    // The count must match exactly: asking for 9 values where 5 are stored is an error, so the
    // copy below can't run past the vector.
    if (found == rig.reals.end() || static_cast<int>(found->second.size()) != count)
        return kUnknownValue;
    std::memcpy(values, found->second.data(), sizeof(double) * static_cast<size_t>(count));
    return 0;
}

int kyvraGetDeviceValues(KyvraDevice device, int id, char** text)
{
    FakeDevice& rig = fake(device);
    rig.queried.push_back(id);
    if (id == rig.failingId)
        return rig.failStatus;
    const auto found = rig.texts.find(id);
    if (found == rig.texts.end())
        return kUnknownValue;
    // Success without a string. Nothing is allocated or entered, so there is nothing for the
    // caller to release.
    if (!found->second) {
        *text = nullptr;
        return 0;
    }
    *text = static_cast<char*>(std::malloc(found->second->size() + 1));
    // The extra byte carries the terminating zero, which the caller needs to find the end of the
    // text.
    std::memcpy(*text, found->second->c_str(), found->second->size() + 1);
    liveTexts().insert(*text);
    return 0;
}

// Releasing anything but a string handed out, or releasing it twice, is a
// fault of the writer: stop the test at once.
void kyvraFree(void* memory)
{
    // erase gives 0 for a pointer that isn't in the set, including null and one already released.
    // The entry goes before the memory does, so a later string at the same address can be entered
    // again.
    if (liveTexts().erase(memory) != 1) {
        std::fprintf(stderr, "fake device: kyvraFree of an unknown pointer\n");
        std::abort();
    }
    std::free(memory);
}

int kyvraGetErrorString(int status, char* buffer, int size)
{
    // Cuts the text to the buffer and still ends it with a zero. Status 99 gives "fake failure
    // 99", the text the abort test looks for.
    std::snprintf(buffer, static_cast<size_t>(size), "fake failure %d", status);
    return 0;
}

} // extern "C"
