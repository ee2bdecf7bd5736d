// Device values: every id through its own accessor, and the statuses of
// the wrong accessor, count, id or sensor.
#include <cmath>
#include <string>

#include "runtime/status.h"
#include "sim_session.h"

using namespace simtest;

namespace {

class ValuesTest : public SimTest {};

struct IntCase {
    int id;
    int expected;
};

TEST_F(ValuesTest, IntegersOfTheDefaultRig)
{
    // With no variables given, MORVEX_SIM_RIGS is unset and the library offers its default rig
    // with five sensors.
    start();
    const IntCase cases[] = {
        {KYVRA_SENSOR_WIDTH, 752}, {KYVRA_SENSOR_HEIGHT, 480},     {KYVRA_SENSOR_COUNT, 5},
        {KYVRA_COLOR, 1},          {KYVRA_VALUE_16, 0},            {KYVRA_VALUE_17, 100},
        {KYVRA_VALUE_18, 100},     {KYVRA_VALUE_19, 0},            {KYVRA_VALUE_20, 100},
        {KYVRA_VALUE_21, 100},     {KYVRA_VALUE_22, 100},          {KYVRA_STITCHING_RADIUS, 5000000},
        {KYVRA_STITCHING_ROTATION, 0}, {KYVRA_STITCHING_SCALEWIDTH, 1000}, {KYVRA_STITCHING_CROP, 1},
    };
    for (const IntCase& c : cases)
        EXPECT_EQ(valuei(c.id), c.expected) << "id " << c.id;
}

TEST_F(ValuesTest, RealVectorsHaveExactlyTheirCount)
{
    start();
    struct Block {
        int first;
        int count;
    };
    // Each block holds consecutive ids, one for each sensor. Distortion starts at 27, so sensor 4
    // has id 31.
    const Block blocks[] = {{KYVRA_SENSOR_DISTORTION_COEFFS0, 5},
                            {KYVRA_SENSOR_INTRINSICS0, 9},
                            {KYVRA_SENSOR_ROTATION0, 9},
                            {KYVRA_SENSOR_TRANSLATION0, 3}};
    for (const Block& block : blocks) {
        for (int sensor = 0; sensor < 5; ++sensor) {
            const int id = block.first + sensor;
            // Longer than the largest count, 9, so that the entry just past the vector exists.
            // Every entry is filled with a marker: those within the count must be overwritten, and
            // the one after them must survive.
            double values[12];
            for (double& v : values)
                v = 1e300;
            ASSERT_EQ(kyvraGetDeviceValuerv(device_, id, values, block.count), KYVRA_SUCCESS) << id;
            for (int i = 0; i < block.count; ++i)
                EXPECT_TRUE(std::isfinite(values[i]) && values[i] != 1e300) << id << "[" << i << "]";
            EXPECT_EQ(values[block.count], 1e300) << "wrote beyond the count for id " << id;
            // For a count of 9 this tries 0, 8, 10 and -1. A larger buffer is refused just like a
            // short one: the count must be exact.
            for (int wrong : {0, block.count - 1, block.count + 1, -1})
                EXPECT_EQ(kyvraGetDeviceValuerv(device_, id, values, wrong), morvex::kWrongValueCount)
                    << id << " count " << wrong;
        }
        // These ids belong to the block, but this rig has no such sensor. They get a status of
        // their own, different from that of an id that is no value at all.
        for (int sensor = 5; sensor < KYVRA_MAX_SENSORS; ++sensor) {
            double values[9];
            EXPECT_EQ(kyvraGetDeviceValuerv(device_, block.first + sensor, values, block.count),
                      morvex::kNoSuchSensor)
                << block.first + sensor;
        }
    }
    // The calibration of sensor 0 as the maker measured it.
    double D[5], K[9];
    // The ids are written as numbers here, so the test also notices if a constant and its number
    // part ways.
    ASSERT_EQ(kyvraGetDeviceValuerv(device_, 27, D, 5), KYVRA_SUCCESS);
    ASSERT_EQ(kyvraGetDeviceValuerv(device_, 37, K, 9), KYVRA_SUCCESS);
    EXPECT_DOUBLE_EQ(D[0], -0.457145);
    EXPECT_DOUBLE_EQ(D[4], -0.0582808);
    EXPECT_DOUBLE_EQ(K[0], 520.617);
    EXPECT_DOUBLE_EQ(K[8], 1.0);
}

TEST_F(ValuesTest, TheTenthSensorOfTheStereoRigHasItsIds)
{
    start({{"MORVEX_SIM_RIGS", "vorlins6kq2v418"}});
    EXPECT_EQ(valuei(KYVRA_SENSOR_COUNT), 10);
    double values[9];
    // The tenth sensor has offset 9 in each block: 27 + 9 = 36, 37 + 9 = 46, 47 + 9 = 56 and 57 +
    // 9 = 66. The blocks therefore adjoin without overlap, and 36 must not be taken for the start
    // of the next one.
    EXPECT_EQ(kyvraGetDeviceValuerv(device_, 36, values, 5), KYVRA_SUCCESS);
    EXPECT_EQ(kyvraGetDeviceValuerv(device_, 46, values, 9), KYVRA_SUCCESS);
    EXPECT_EQ(kyvraGetDeviceValuerv(device_, 56, values, 9), KYVRA_SUCCESS);
    EXPECT_EQ(kyvraGetDeviceValuerv(device_, 66, values, 3), KYVRA_SUCCESS);
}

TEST_F(ValuesTest, TextsAreTheCallersToFree)
{
    start();
    const struct {
        int id;
        std::string expected;
    } cases[] = {{KYVRA_DEVICE_MODEL, "vorlin6kq2v418"}, {KYVRA_DEVICE_STRING_81, "SIM-00001"}};
    // The text belongs to the caller after each successful query, so it is released in every
    // round, after the comparison has read it.
    for (const auto& c : cases) {
        char* text = nullptr;
        ASSERT_EQ(kyvraGetDeviceValues(device_, c.id, &text), KYVRA_SUCCESS);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::string(text), c.expected);
        kyvraFree(text);
    }
}

// Each accessor on an id of another type, and on ids that are no value.
TEST_F(ValuesTest, WrongAccessorAndUnknownIdsHaveTheirOwnStatus)
{
    start();
    enum Accessor { Int, Reals, Text };
    // Meant for failing queries only: besides returning the status, it expects the integer or the
    // text pointer to be unchanged. `count` matters only for real vectors.
    const auto query = [&](Accessor accessor, int id, int count) {
        int i = -7;
        // Holds more than the counts passed below, 1 and 5, so even a query that succeeded by
        // mistake would stay within it.
        double reals[16];
        char* text = nullptr;
        int status;
        switch (accessor) {
        case Int:
            status = kyvraGetDeviceValuei(device_, id, &i);
            EXPECT_EQ(i, -7) << "a failed query changed the value of id " << id;
            break;
        case Reals:
            status = kyvraGetDeviceValuerv(device_, id, reals, count);
            break;
        default:
            status = kyvraGetDeviceValues(device_, id, &text);
            EXPECT_EQ(text, nullptr);
        }
        return status;
    };
    // These ids exist but have another type. Several real queries also pass a count that would fit
    // no vector, yet the type is what gets reported, so it takes precedence over the count.
    const struct {
        Accessor accessor;
        int id;
        int count;
    } wrongType[] = {{Int, 27, 1},  {Int, 80, 1},    {Int, 81, 1},  {Reals, 7, 1}, {Reals, 80, 5},
                     {Reals, 71, 1}, {Text, 7, 1},    {Text, 57, 1}, {Text, 16, 1}};
    for (const auto& c : wrongType)
        EXPECT_EQ(query(c.accessor, c.id, c.count), morvex::kWrongValueType) << c.accessor << " id " << c.id;
    // Some of these lie directly beside valid ids: 26 and 67 enclose the vector blocks 27 to 66,
    // and 79 and 82 enclose the texts 80 and 81. Each accessor must give the same status for them.
    for (int id : {-1, 0, 1, 4, 8, 10, 15, 23, 26, 67, 70, 75, 79, 82, 1000})
        for (Accessor accessor : {Int, Reals, Text})
            EXPECT_EQ(query(accessor, id, 5), morvex::kUnknownValue) << accessor << " id " << id;
}

TEST_F(ValuesTest, NullPointersAndForeignHandlesAreRefused)
{
    start();
    double reals[5];
    // Device, id and count are valid in these three calls, so the null output pointer is the only
    // reason to refuse them.
    EXPECT_EQ(kyvraGetDeviceValuei(device_, 7, nullptr), morvex::kInvalidArgument);
    EXPECT_EQ(kyvraGetDeviceValuerv(device_, 27, nullptr, 5), morvex::kInvalidArgument);
    EXPECT_EQ(kyvraGetDeviceValues(device_, 80, nullptr), morvex::kInvalidArgument);
    // Its address serves as a handle that is not null but was never handed out by the library.
    int notADevice = 0;
    int value = 0;
    char* text = nullptr;
    for (KyvraDevice handle : {static_cast<KyvraDevice>(nullptr), static_cast<KyvraDevice>(&notADevice)}) {
        EXPECT_EQ(kyvraGetDeviceValuei(handle, 7, &value), morvex::kInvalidHandle);
        EXPECT_EQ(kyvraGetDeviceValuerv(handle, 27, reals, 5), morvex::kInvalidHandle);
        EXPECT_EQ(kyvraGetDeviceValues(handle, 80, &text), morvex::kInvalidHandle);
    }
}

TEST_F(ValuesTest, ClosedDeviceIsNoLongerAHandle)
{
    start();
    KyvraDevice closed = device_;
    // Cleared before closing, or TearDown would close the same device again. `closed` keeps the
    // old pointer value for the query.
    device_ = nullptr;
    kyvraCloseDevice(closed);
    int value = 0;
    EXPECT_EQ(kyvraGetDeviceValuei(closed, 7, &value), morvex::kInvalidHandle);
}

} // namespace

namespace {

TEST(LibraryLifetime, OperationsAfterShutdownReportNotInitialised)
{
    // No fixture is used, because its TearDown closes the device before shutting down, while this
    // test needs the opposite order.
    simtest::SimEnvironment env;
    ASSERT_EQ(kyvraInitialize(), KYVRA_SUCCESS);
    KyvraDevice device = nullptr;
    ASSERT_EQ(kyvraOpenDevice("sim0:vorlin6kq2v418", &device), KYVRA_SUCCESS);
    KyvraModule module = nullptr;
    ASSERT_EQ(kyvraConstructModule(KYVRA_IMAGE_FILTER, "imf", &module), KYVRA_SUCCESS);
    // Fetched before the shutdown and used after it: the functions in the table must remain
    // callable and report the state by their status.
    void* table = nullptr;
    ASSERT_EQ(kyvraGetInterface(module, KYVRA_PARAMETERS_INTERFACE, &table), KYVRA_SUCCESS);
    ASSERT_EQ(kyvraShutdown(), KYVRA_SUCCESS);

    // The starting values of `value` and `image` are compared at the end, to show that refused
    // calls write no result.
    int value = -1;
    double reals[5];
    char* text = nullptr;
    const int types[] = {16};
    _KyvraImage* image = nullptr;
    EXPECT_EQ(kyvraGetDeviceValuei(device, 7, &value), morvex::kNotInitialized);
    EXPECT_EQ(kyvraGetDeviceValuerv(device, 27, reals, 5), morvex::kNotInitialized);
    EXPECT_EQ(kyvraGetDeviceValues(device, 80, &text), morvex::kNotInitialized);
    EXPECT_EQ(kyvraDeviceReadData(device, 1, types, nullptr, &image, 1), morvex::kNotInitialized);
    // This call must leave `table` as it was, because the next line still calls through it.
    EXPECT_EQ(kyvraGetInterface(module, KYVRA_PARAMETERS_INTERFACE, &table), morvex::kNotInitialized);
    EXPECT_EQ(static_cast<KyvraParametersTable*>(table)->setValuei(module, 17, 100), morvex::kNotInitialized);
    EXPECT_EQ(value, -1);
    EXPECT_EQ(image, nullptr);
    // What is still out is released as usual.
    EXPECT_EQ(kyvraReleaseModule(module), KYVRA_SUCCESS);
    // Unlike the queries above, releasing a module and closing a device still succeed after the
    // shutdown, so a program may clean up in either order.
    EXPECT_EQ(kyvraCloseDevice(device), KYVRA_SUCCESS);
}

} // namespace
