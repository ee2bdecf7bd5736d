// The C boundary: no exception reaches the program, whichever operation
// runs out of memory, and the checks every operation makes come in their
// documented order.
#include <algorithm>
#include <string>
#include <vector>

#include "runtime/status.h"
#include "sim_session.h"

using namespace simtest;

namespace {

// Arguments that every operation accepts, made before the fault fires.
struct Prepared {
    KyvraDevice device = nullptr;
    KyvraModule filter = nullptr;
    KyvraModule blender = nullptr;
    _KyvraImage* image = nullptr;
    void* memory = nullptr;
};

// One operation, called with valid arguments; its status, or 10 when an
// operation without a status (kyvraAlloc, kyvraFree) failed as out of memory.
struct EntryPoint {
    // Used in three ways: as the operation in the fault rule, as the start of the expected trace
    // line, and to look up how often the preparation calls it. It must be spelled exactly as the
    // library spells the operation.
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture; whatever they need
    // from the session comes in through Prepared.
    int (*call)(Prepared&);
};

// The lookup's status is dropped, so callers must ask for an interface that the module's kind has:
// the filter for parameters and image filtering, the blender for blending.
void* tableOf(KyvraModule module, int interfaceId)
{
    void* table = nullptr;
    kyvraGetInterface(module, interfaceId, &table);
    return table;
}

// The order of the entries does not matter, since each round starts its own session. An operation
// that the preparation calls as well must also be counted in preparingCalls, or its fault fires
// before the call under test.
const EntryPoint kEntryPoints[] = {
    {"kyvraInitialize", [](Prepared&) { return kyvraInitialize(); }},
    {"kyvraShutdown", [](Prepared&) { return kyvraShutdown(); }},
    {"kyvraEnumerateDeviceList", [](Prepared&) {
         _KyvraDeviceList* list = nullptr;
         return kyvraEnumerateDeviceList(KYVRA_ENUMERATE_ALL, &list);
     }},
    {"kyvraFreeDeviceList", [](Prepared&) {
         _KyvraDeviceList* list = nullptr;
         // The fault rule names kyvraFreeDeviceList alone, so this enumeration is left alone and
         // the faulted call gets a real list.
         kyvraEnumerateDeviceList(KYVRA_ENUMERATE_ALL, &list);
         return kyvraFreeDeviceList(list);
     }},
    {"kyvraOpenDevice", [](Prepared&) {
         KyvraDevice device = nullptr;
         return kyvraOpenDevice("sim0:vorlin6kq2v418", &device);
     }},
    {"kyvraCloseDevice", [](Prepared& p) { return kyvraCloseDevice(p.device); }},
    {"kyvraGetDeviceValuei", [](Prepared& p) {
         int value = 0;
         return kyvraGetDeviceValuei(p.device, KYVRA_SENSOR_COUNT, &value);
     }},
    {"kyvraGetDeviceValuerv", [](Prepared& p) {
         double values[5];
         return kyvraGetDeviceValuerv(p.device, KYVRA_SENSOR_DISTORTION_COEFFS0, values, 5);
     }},
    {"kyvraGetDeviceValues", [](Prepared& p) {
         char* text = nullptr;
         return kyvraGetDeviceValues(p.device, KYVRA_DEVICE_MODEL, &text);
     }},
    {"kyvraDeviceReadData", [](Prepared& p) {
         const int types[] = {16, 1};
         _KyvraImage* images[2] = {nullptr, nullptr};
         return kyvraDeviceReadData(p.device, 2, types, nullptr, images, 1);
     }},
    {"kyvraFreeImage", [](Prepared& p) { return kyvraFreeImage(p.image); }},
    {"kyvraAlloc", [](Prepared&) { return kyvraAlloc(264) == nullptr ? 10 : 0; }},
    {"kyvraFree", [](Prepared& p) {
         kyvraFree(p.memory);
         return int{morvex::kOutOfMemory}; // no status: the trace line tells
     }},
    {"kyvraGetErrorString", [](Prepared&) {
         char buffer[64];
         return kyvraGetErrorString(0, buffer, sizeof buffer);
     }},
    {"kyvraConstructModule", [](Prepared&) {
         KyvraModule module = nullptr;
         return kyvraConstructModule(KYVRA_IMAGE_FILTER, "imf", &module);
     }},
    {"kyvraGetInterface", [](Prepared& p) {
         void* table = nullptr;
         return kyvraGetInterface(p.filter, KYVRA_PARAMETERS_INTERFACE, &table);
     }},
    {"kyvraReleaseModule", [](Prepared& p) { return kyvraReleaseModule(p.filter); }},
    {"getValuei", [](Prepared& p) {
         auto* table = static_cast<KyvraParametersTable*>(tableOf(p.filter, KYVRA_PARAMETERS_INTERFACE));
         int value = 0;
         return table->getValuei(p.filter, KYVRA_VALUE_17, &value);
     }},
    {"setValuei", [](Prepared& p) {
         auto* table = static_cast<KyvraParametersTable*>(tableOf(p.filter, KYVRA_PARAMETERS_INTERFACE));
         return table->setValuei(p.filter, KYVRA_VALUE_17, 120);
     }},
    {"filterImage", [](Prepared& p) {
         auto* table = static_cast<KyvraImageFilterTable*>(tableOf(p.filter, KYVRA_IMAGE_FILTER_INTERFACE));
         _KyvraImage* out = nullptr;
         return table->filterImage(p.filter, p.image, &out);
     }},
    {"configure", [](Prepared& p) {
         auto* table = static_cast<KyvraBlendTable*>(tableOf(p.blender, KYVRA_BLEND_INTERFACE));
         // One sensor of 752x480 with zero distortion, no rotation and no offset. K is written row
         // by row: focal length 500 and a centre at 376, 240, half of each side.
         double d[5] = {}, k[9] = {500, 0, 376, 0, 500, 240, 0, 0, 1}, r[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, t[3] = {};
         // configure takes one row pointer per sensor; with a count of 1, each of these arrays has
         // a single entry.
         double *D[] = {d}, *K[] = {k}, *R[] = {r}, *T[] = {t};
         const int widths[] = {752}, heights[] = {480};
         return table->configure(p.blender, 1, widths, heights, D, K, R, T);
     }},
    {"compute", [](Prepared& p) {
         auto* table = static_cast<KyvraBlendTable*>(tableOf(p.blender, KYVRA_BLEND_INTERFACE));
         // The blender has not been configured, and compute on such a blender otherwise answers
         // kNotConfigured, as ModulesTest expects. The 10 expected here means that the injected
         // failure has to win over that answer.
         _KyvraImage* images[] = {p.image};
         _KyvraImage* out = nullptr;
         return table->compute(p.blender, images, &out);
     }},
};

class BoundaryTest : public SimTest {
protected:
    std::string tracePath() const { return (dir_ / "trace").string(); }

    // Initialised with `rules`, device 0 open, one module of each kind
    // used and one raw image of sensor 0.
    void prepare(const std::string& rules, Prepared& p)
    {
        start({{"MORVEX_SIM_FAIL", rules}, {"MORVEX_SIM_TRACE", tracePath()}});
        p.device = device_;
        // The ASSERT macros need a void function, so the handles go out through `p`. These two
        // constructions are the 2 preparing calls counted for kyvraConstructModule.
        ASSERT_EQ(kyvraConstructModule(KYVRA_IMAGE_FILTER, "imf", &p.filter), KYVRA_SUCCESS);
        ASSERT_EQ(kyvraConstructModule(KYVRA_BLENDER, "cylb", &p.blender), KYVRA_SUCCESS);
        const int types[] = {16};
        ASSERT_EQ(kyvraDeviceReadData(device_, 1, types, nullptr, &p.image, 1), KYVRA_SUCCESS);
        p.memory = kyvraAlloc(16);
        ASSERT_NE(p.memory, nullptr);
    }

    // One directory for the whole test, so the rounds all write their trace to the same path.
    TempDir dir_;
};

// Each way of running out that a fault rule can throw, as it is thrown where
// it really happens, and the detail the boundary gives it.
struct RunningOut {
    // The right-hand side of a fault rule, as in "kyvraFree@1=bad_alloc".
    const char* rule;
    // Follows "out of memory: " in the error text, and stands alone in quotes in the trace line.
    const char* detail;
};

const RunningOut kWaysOfRunningOut[] = {
    {"bad_alloc", "an allocation failed"},
    {"opencv_no_memory", "OpenCV: Failed to allocate 1099511627776 bytes (injected by MORVEX_SIM_FAIL)"},
    {"no_thread", "a thread could not be started: Resource temporarily unavailable"},
};

TEST_F(BoundaryTest, OutOfMemoryInEveryOperationIsStatusTen)
{
    for (const RunningOut& way : kWaysOfRunningOut) {
        for (const EntryPoint& entry : kEntryPoints) {
            SCOPED_TRACE(std::string(entry.name) + "=" + way.rule);
            // Rules are counted from kyvraInitialize on: let the preparing
            // calls through and fail the one under test.
            const std::string name = entry.name;
            // The first three are called by start(), the other three by prepare() itself. A new
            // library call in either place changes these counts.
            const bool usedInPreparation = name == "kyvraEnumerateDeviceList" || name == "kyvraFreeDeviceList" ||
                                           name == "kyvraOpenDevice" || name == "kyvraConstructModule" ||
                                           name == "kyvraDeviceReadData" || name == "kyvraAlloc";
            const int preparingCalls = name == "kyvraConstructModule" ? 2 : usedInPreparation ? 1 : 0;
            // For example, "kyvraConstructModule@3=bad_alloc" lets the filter and the blender
            // through, "kyvraAlloc@2=no_thread" lets the 16 bytes through, and
            // "kyvraFree@1=bad_alloc" hits the first call.
            const std::string rules = name + "@" + std::to_string(preparingCalls + 1) + "=" + way.rule;
            const std::string text = std::string("out of memory: ") + way.detail;
            Prepared p;
            // prepare() cannot serve here, because it needs kyvraInitialize to succeed. No session
            // comes up, so this round goes on without the trace check and TearDown.
            if (name == "kyvraInitialize") {
                // The rule fires on the call that read it.
                SimEnvironment env(
                    Variables{{"MORVEX_SIM_FAIL", name + "=" + way.rule}, {"MORVEX_SIM_TRACE", tracePath()}});
                EXPECT_EQ(kyvraInitialize(), morvex::kOutOfMemory);
                EXPECT_EQ(errorText(morvex::kOutOfMemory), text);
                continue;
            }
            prepare(rules, p);
            EXPECT_EQ(entry.call(p), morvex::kOutOfMemory);
            // A rule with @n is used up by that one call. In the round of kyvraGetErrorString
            // itself, the call above takes the fault and this one can fetch the text.
            EXPECT_EQ(errorText(morvex::kOutOfMemory), text);
            // Read before TearDown, so the line has to be in the file once the failed call is
            // over, not only after the session ends.
            const std::vector<std::string> lines = readLines(tracePath());
            const std::string expected = name + " -> 10 detail=\"" + way.detail + "\"";
            EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << "no trace line " << expected;
            // The framework runs TearDown once, after the whole test body, but each round needs a
            // fresh session that reads its own rules. It therefore runs once more after the last
            // round and must bear that.
            TearDown();
            // Keeps the next round's search to the lines of its own session.
            std::filesystem::remove(tracePath());
        }
    }
}

// Every operation that needs the library answers 3 before it looks at its
// out pointer, as api_admission.h and docs/stand-in.md say.
TEST_F(BoundaryTest, NotInitialisedComesBeforeANullOutPointer)
{
    // An environment without variables and no kyvraInitialize: the library stays uninitialised for
    // all the calls below.
    SimEnvironment env;
    EXPECT_EQ(kyvraEnumerateDeviceList(KYVRA_ENUMERATE_ALL, nullptr), morvex::kNotInitialized);
    EXPECT_EQ(kyvraOpenDevice("sim0:vorlin6kq2v418", nullptr), morvex::kNotInitialized);
    // With the id null as well, the answer is still the missing initialisation, so that check
    // precedes both arguments.
    EXPECT_EQ(kyvraOpenDevice(nullptr, nullptr), morvex::kNotInitialized);
    EXPECT_EQ(kyvraConstructModule(KYVRA_IMAGE_FILTER, "imf", nullptr), morvex::kNotInitialized);
    EXPECT_EQ(kyvraConstructModule(KYVRA_IMAGE_FILTER, nullptr, nullptr), morvex::kNotInitialized);
}

TEST_F(BoundaryTest, NullOutPointerOnceInitialisedIsInvalidArgument)
{
    // The calls are those of the test above with their other arguments valid, so only the null out
    // pointer can be the reason for the new answer.
    start();
    EXPECT_EQ(kyvraEnumerateDeviceList(KYVRA_ENUMERATE_ALL, nullptr), morvex::kInvalidArgument);
    EXPECT_EQ(kyvraOpenDevice("sim0:vorlin6kq2v418", nullptr), morvex::kInvalidArgument);
    EXPECT_EQ(kyvraConstructModule(KYVRA_IMAGE_FILTER, "imf", nullptr), morvex::kInvalidArgument);
}

} // namespace
