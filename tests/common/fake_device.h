// A device whose values a test sets freely, behind the value operations of
// the binding, for exercising the device_info writer without a library.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kyvra.h"

struct FakeDevice {
    std::map<int, int> ints;
    std::map<int, std::vector<double>> reals;
    // nullopt: the query succeeds but delivers no string.
    std::map<int, std::optional<std::string>> texts;

    // Every value id queried, in order.
    std::vector<int> queried;
    // The query of this id fails with failStatus.
    int failingId = -1;
    int failStatus = 0;
    KyvraDevice handle() { return this; }

    // Colour rig with two sensors and distinct, %g-exact values.
    static FakeDevice colourRig(int sensorCount = 2);
};

// Strings handed out by any fake device and not yet released with kyvraFree.
size_t fakeTextsHeld();
