// Modules through the operation tables: construction by kind and class,
// interfaces, handle checks and the records they make.
#include <atomic>
#include <chrono>
#include <thread>

#include "runtime/status.h"
#include "sim_session.h"

using namespace simtest;

namespace {

// Shared steps for tests that reach modules through their tables: construct a module, fetch its
// table, then call through the table with the module as first argument. The session itself comes
// from SimTest, and the blending tests also need its open device for the calibration.
class ModulesTest : public SimTest {
protected:
    KyvraModule construct(int kind, const char* className)
    {
        // Stays null if the construction fails. A function that returns a value cannot use ASSERT,
        // so the failure is recorded and the test goes on with what it got.
        KyvraModule module = nullptr;
        EXPECT_EQ(kyvraConstructModule(kind, className, &module), KYVRA_SUCCESS) << className;
        return module;
    }

    // The default rig's calibration, as the blending programs pass it.
    struct Calibration {
        // One row per sensor: 5 distortion coefficients, 9 values each for K and R, and 3 for T.
        double D[5][5], K[5][9], R[5][9], T[5][3];
        // The form configure takes. These point into the arrays of the same object, so a copied
        // Calibration would still refer to the original's numbers.
        double *dRows[5], *kRows[5], *rRows[5], *tRows[5];
        int widths[5], heights[5];
    };
    // Fills the numbers and the row pointers together; configure must not be given a Calibration
    // that has not been through here. Needs device_ open.
    void readCalibration(Calibration& c)
    {
        for (int i = 0; i < 5; ++i) {
            // Each quantity has a run of consecutive value ids, one per sensor: for i = 3 the ids
            // are 30, 40, 50 and 60. The last argument is the length of the row being filled.
            ASSERT_EQ(kyvraGetDeviceValuerv(device_, 27 + i, c.D[i], 5), KYVRA_SUCCESS);
            ASSERT_EQ(kyvraGetDeviceValuerv(device_, 37 + i, c.K[i], 9), KYVRA_SUCCESS);
            ASSERT_EQ(kyvraGetDeviceValuerv(device_, 47 + i, c.R[i], 9), KYVRA_SUCCESS);
            ASSERT_EQ(kyvraGetDeviceValuerv(device_, 57 + i, c.T[i], 3), KYVRA_SUCCESS);
            c.dRows[i] = c.D[i];
            c.kRows[i] = c.K[i];
            c.rRows[i] = c.R[i];
            c.tRows[i] = c.T[i];
            c.widths[i] = 752;
            c.heights[i] = 480;
        }
    }
    // Null when the module has no blend interface or the lookup fails, so callers check the result
    // before they call through it.
    static const KyvraBlendTable* blendTableOf(KyvraModule blender)
    {
        void* table = nullptr;
        return kyvraGetInterface(blender, KYVRA_BLEND_INTERFACE, &table) == KYVRA_SUCCESS
                   ? static_cast<const KyvraBlendTable*>(table)
                   : nullptr;
    }
    static int configure(const KyvraBlendTable* blend, KyvraModule blender, Calibration& c)
    {
        // The count 5 must agree with the rows of Calibration and with the number of images later
        // given to compute.
        return blend->configure(blender, 5, c.widths, c.heights, c.dRows, c.kRows, c.rRows, c.tRows);
    }
};

TEST_F(ModulesTest, KindsClassesAndInterfaces)
{
    start({}, false);
    const struct {
        int kind;
        const char* className;
        std::vector<int> interfaces;
    } cases[] = {
        {KYVRA_DEBAYER_FILTER, "dbf", {KYVRA_IMAGE_FILTER_INTERFACE}},
        {KYVRA_IMAGE_FILTER, "imf", {KYVRA_PARAMETERS_INTERFACE, KYVRA_IMAGE_FILTER_INTERFACE}},
        {KYVRA_BLENDER, "cylb", {KYVRA_PARAMETERS_INTERFACE, KYVRA_BLEND_INTERFACE}},
    };
    for (const auto& c : cases) {
        KyvraModule module = construct(c.kind, c.className);
        ASSERT_NE(module, nullptr);
        // Every module is asked for the same ids, so each must also refuse interfaces that only
        // another kind has, as the debayer filter must refuse the parameters.
        for (int id : {0, 1, 3, 5, 6, 8, 9}) {
            void* table = nullptr;
            const bool has = std::find(c.interfaces.begin(), c.interfaces.end(), id) != c.interfaces.end();
            EXPECT_EQ(kyvraGetInterface(module, id, &table), has ? 0 : static_cast<int>(morvex::kUnknownInterface))
                << c.className << " interface " << id;
            // A refused lookup must leave the pointer null as well as return its status.
            EXPECT_EQ(table != nullptr, has);
        }
        EXPECT_EQ(kyvraReleaseModule(module), KYVRA_SUCCESS);
    }
}

// Both halves must match: a known class under another kind is refused, and names are compared
// exactly, so "IMF" and "imf " with a trailing space are unknown too.
TEST_F(ModulesTest, WrongKindAndClassPairsAreUnknown)
{
    start({}, false);
    const struct {
        int kind;
        const char* className;
    } cases[] = {{3, "imf"}, {4, "dbf"}, {6, "imf"}, {5, "dbf"}, {0, ""}, {4, "IMF"}, {4, "imf "}};
    for (const auto& c : cases) {
        KyvraModule module = nullptr;
        EXPECT_EQ(kyvraConstructModule(c.kind, c.className, &module), morvex::kUnknownModule)
            << c.kind << " " << c.className;
        EXPECT_EQ(module, nullptr);
    }
    KyvraModule module = nullptr;
    // A null class name is a bad argument, which is kept apart from a name that no module has.
    EXPECT_EQ(kyvraConstructModule(4, nullptr, &module), morvex::kInvalidArgument);
    EXPECT_EQ(kyvraConstructModule(4, "imf", nullptr), morvex::kInvalidArgument);
}

TEST_F(ModulesTest, FilterOutputIsALibraryRecordOfItsOwn)
{
    start();
    KyvraModule debayer = construct(KYVRA_DEBAYER_FILTER, "dbf");
    KyvraModule filter = construct(KYVRA_IMAGE_FILTER, "imf");
    void* table = nullptr;
    // One variable serves both lookups. The table comes back untyped, so each cast has to match
    // the interface id just asked for.
    ASSERT_EQ(kyvraGetInterface(debayer, KYVRA_IMAGE_FILTER_INTERFACE, &table), KYVRA_SUCCESS);
    const auto* debayerTable = static_cast<KyvraImageFilterTable*>(table);
    ASSERT_EQ(kyvraGetInterface(filter, KYVRA_PARAMETERS_INTERFACE, &table), KYVRA_SUCCESS);
    const auto* parameters = static_cast<KyvraParametersTable*>(table);
    EXPECT_EQ(parameters->setValuei(filter, KYVRA_VALUE_17, 120), KYVRA_SUCCESS);
    int gain = 0;
    EXPECT_EQ(parameters->getValuei(filter, KYVRA_VALUE_17, &gain), KYVRA_SUCCESS);
    EXPECT_EQ(gain, 120);

    std::vector<ImageHolder> raw;
    ASSERT_EQ(read({16}, raw), KYVRA_SUCCESS);
    _KyvraImage* rgb = nullptr;
    ASSERT_EQ(debayerTable->filterImage(debayer, raw[0].get(), &rgb), KYVRA_SUCCESS);
    ASSERT_NE(rgb, nullptr);
    EXPECT_EQ(rgb->format, KYVRA_FORMAT_RGB24);
    EXPECT_EQ(rgb->width, 752);
    raw.clear(); // the output does not depend on its input
    EXPECT_EQ(kyvraFreeImage(rgb), KYVRA_SUCCESS);

    // Handles are checked before the module is reached.
    int notAModule = 0;
    _KyvraImage* out = nullptr;
    EXPECT_EQ(parameters->setValuei(&notAModule, KYVRA_VALUE_17, 100), morvex::kInvalidHandle);
    // An empty but non-null record, so that the bad handle is the only reason left for the
    // refusal.
    _KyvraImage record{};
    EXPECT_EQ(debayerTable->filterImage(&notAModule, &record, &out), morvex::kInvalidHandle);
    // The other way round: the handle is good and the image is null, which gives the argument's
    // status instead.
    EXPECT_EQ(debayerTable->filterImage(debayer, nullptr, &out), morvex::kInvalidArgument);
    EXPECT_EQ(kyvraGetInterface(&notAModule, 6, &table), morvex::kInvalidHandle);
    EXPECT_EQ(kyvraGetInterface(debayer, 6, nullptr), morvex::kInvalidArgument);
    EXPECT_EQ(out, nullptr);
    kyvraReleaseModule(debayer);
    kyvraReleaseModule(filter);
}

TEST_F(ModulesTest, TableOperationsFailOnRequest)
{
    // A rule may narrow an operation to one id with # and to one call with @. "setValuei#18@1"
    // counts only calls for parameter 18: the call for 17 below passes, the first for 18 gets 14,
    // and the second for 18 passes.
    start({{"MORVEX_SIM_FAIL", "setValuei#18@1=14,filterImage@1=16,kyvraGetInterface#8=13"}}, false);
    KyvraModule filter = construct(KYVRA_IMAGE_FILTER, "imf");
    KyvraModule blender = construct(KYVRA_BLENDER, "cylb");
    void* table = nullptr;
    ASSERT_EQ(kyvraGetInterface(filter, KYVRA_PARAMETERS_INTERFACE, &table), KYVRA_SUCCESS);
    const auto* parameters = static_cast<KyvraParametersTable*>(table);
    EXPECT_EQ(parameters->setValuei(filter, KYVRA_VALUE_17, 100), KYVRA_SUCCESS);
    EXPECT_EQ(parameters->setValuei(filter, KYVRA_VALUE_18, 100), 14);
    EXPECT_EQ(parameters->setValuei(filter, KYVRA_VALUE_18, 100), KYVRA_SUCCESS);
    ASSERT_EQ(kyvraGetInterface(filter, KYVRA_IMAGE_FILTER_INTERFACE, &table), KYVRA_SUCCESS);
    // A 4x4 image of one byte per pixel, hence 16 bytes and a step of 4. The record is the
    // program's own and only points at this vector, which must outlive both filter calls and is
    // not for kyvraFreeImage.
    std::vector<uint8_t> pixels(4 * 4, 128);
    _KyvraImage in{};
    in.label = "";
    in.reserved_a = 1;
    in.backend = KYVRA_BACKEND_MEMORY;
    in.width = 4;
    in.height = 4;
    in.step = 4;
    in.data = pixels.data();
    _KyvraImage* out = nullptr;
    const auto* filterTable = static_cast<KyvraImageFilterTable*>(table);
    // 16 is the status injected by "filterImage@1=16"; the rule is then used up, and the same
    // input goes through on the second call.
    EXPECT_EQ(filterTable->filterImage(filter, &in, &out), 16);
    EXPECT_EQ(out, nullptr);
    ASSERT_EQ(filterTable->filterImage(filter, &in, &out), KYVRA_SUCCESS);
    kyvraFreeImage(out);
    void* blend = nullptr;
    EXPECT_EQ(kyvraGetInterface(blender, KYVRA_BLEND_INTERFACE, &blend), 13);
    EXPECT_EQ(blend, nullptr);
    kyvraReleaseModule(filter);
    kyvraReleaseModule(blender);
}

TEST_F(ModulesTest, InjectedConfigureConfiguresNothing)
{
    // Refused calls count too. The first compute is turned away as not configured and is still
    // number 1, so "compute@2" hits the one after the successful configure, and the third makes
    // the panorama.
    start({{"MORVEX_SIM_FAIL", "configure@1=17,compute@2=16"}});
    KyvraModule blender = construct(KYVRA_BLENDER, "cylb");
    const KyvraBlendTable* blend = blendTableOf(blender);
    ASSERT_NE(blend, nullptr);
    Calibration calibration;
    readCalibration(calibration);
    std::vector<ImageHolder> images;
    ASSERT_EQ(read({1, 2, 3, 4, 5}, images), KYVRA_SUCCESS);
    // Borrowed pointers, in the order the images were read; `images` keeps ownership and must live
    // until the last compute.
    _KyvraImage* inputs[5];
    for (int i = 0; i < 5; ++i)
        inputs[i] = images[static_cast<size_t>(i)].get();
    _KyvraImage* panorama = nullptr;
    EXPECT_EQ(configure(blend, blender, calibration), 17);
    EXPECT_EQ(blend->compute(blender, inputs, &panorama), morvex::kNotConfigured) << "configure did its work";
    ASSERT_EQ(configure(blend, blender, calibration), KYVRA_SUCCESS);
    EXPECT_EQ(blend->compute(blender, inputs, &panorama), 16);
    EXPECT_EQ(panorama, nullptr);
    ASSERT_EQ(blend->compute(blender, inputs, &panorama), KYVRA_SUCCESS);
    ASSERT_NE(panorama, nullptr);
    EXPECT_EQ(panorama->format, KYVRA_FORMAT_RGB24);
    EXPECT_EQ(kyvraFreeImage(panorama), KYVRA_SUCCESS);
    kyvraReleaseModule(blender);
}

// A blender's configuration runs without the library lock: a program's
// other thread (a capture reading its rig) goes on calling the library
// meanwhile, instead of waiting for the layout to be built.
TEST_F(ModulesTest, OtherCallsGoOnWhileABlenderConfigures)
{
    start();
    KyvraModule blender = construct(KYVRA_BLENDER, "cylb");
    const KyvraBlendTable* blend = blendTableOf(blender);
    ASSERT_NE(blend, nullptr);
    Calibration calibration;
    readCalibration(calibration);
    using Clock = std::chrono::steady_clock;
    // On one thread for OpenCV's loops, so that a machine with many
    // processors does not finish the layout too soon to tell.
    const OpenCvThreads oneThread(1);
    std::atomic<bool> configuring{false}, configured{false};
    // Plain variables, like `status`: written by the configuring thread and read here only after
    // join(), which puts the writes before the reads.
    Clock::time_point ended;
    int status = -1;
    std::thread configurer([&] {
        // Set before the call, so it tells only that the thread is running, not that configure has
        // begun; the pause below covers the gap.
        configuring = true;
        status = configure(blend, blender, calibration);
        // Taken before `configured` is set, so that it marks the end of the configuration and not
        // the moment the other thread noticed it.
        ended = Clock::now();
        configured = true;
    });
    while (!configuring)
        std::this_thread::yield();
    // Well after the configuration has taken the lock, if it takes it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Calls the library from this thread until the configuration is over. If configure held the
    // lock throughout, none of these calls could be answered in the meantime.
    const CallsMeanwhile calls = callsAnsweredUntil(configured);
    // Joined before anything below can leave the test: destroying a thread that is still joinable
    // ends the program.
    configurer.join();
    // Released ahead of the assertion and the skip, which both return early.
    kyvraReleaseModule(blender);
    ASSERT_EQ(status, KYVRA_SUCCESS);
    // The machine decides whether the layout of the default rig took long
    // enough after this thread's first call to tell.
    if (!canTell(calls, ended))
        GTEST_SKIP() << "the configuration was over too soon after this thread's first call to tell";
    EXPECT_GT(calls.answered, 0);
}

} // namespace
