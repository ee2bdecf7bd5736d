// The call trace: one line per call in the documented format, handle
// names, and the list of what was never released.
#include <algorithm>
#include <cstdlib>
#include <cctype>

#include "runtime/status.h"
#include "sim_session.h"

using namespace simtest;

namespace {

class TraceTest : public SimTest {
protected:
    // The child of a death test must write where this test reads: fork
    // without re-running the test, so it keeps the same directory.
    void SetUp() override { ::testing::FLAGS_gtest_death_test_style = "fast"; }

    // The library gets this path through MORVEX_SIM_TRACE, and the test reads the same file back
    // with `readLines`.
    std::string tracePath() const { return (dir_ / "trace.txt").string(); }

    // True when `line` is `pattern` in full, each '#' of the pattern
    // standing for one or more digits.
    static bool matches(const std::string& line, const std::string& pattern)
    {
        // `at` is the position reached in the line. For the pattern "A# x" and the line "A12 x",
        // 'A' moves it to 1, '#' takes both digits and moves it to 3, and the rest matches up to
        // the end at 5. A '#' takes every digit it finds and gives none back, so a pattern must
        // not have a digit directly after it.
        size_t at = 0;
        for (char p : pattern) {
            if (p == '#') {
                const size_t start = at;
                // The cast is needed because isdigit is undefined for negative values, which a
                // plain char may hold.
                while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at])))
                    ++at;
                if (at == start)
                    return false;
            } else if (at >= line.size() || line[at++] != p) {
                return false;
            }
        }
        // Text left over in the line means no match, so a pattern never matches a mere beginning.
        return at == line.size();
    }

    // Index of the first line at or after `from` that matches `pattern`;
    // lines.size() when none does.
    static size_t find(const std::vector<std::string>& lines, const std::string& pattern, size_t from = 0)
    {
        for (size_t i = from; i < lines.size(); ++i)
            if (matches(lines[i], pattern))
                return i;
        return lines.size();
    }

    // As a member it outlives TearDown, during which the library still writes its closing lines to
    // the trace.
    TempDir dir_;
};

TEST_F(TraceTest, DeviceSessionLinesInOrder)
{
    // The failure setting makes the second kyvraDeviceReadData call return 6, which is
    // KYVRA_NO_DATA; the first one still succeeds.
    start({{"MORVEX_SIM_TRACE", tracePath()}, {"MORVEX_SIM_FAIL", "kyvraDeviceReadData@2=6"}});
    int sensors = 0;
    kyvraGetDeviceValuei(device_, KYVRA_SENSOR_COUNT, &sensors);
    // The types come from the library's allocator only to put an allocation and its release into
    // the trace. Two ints of four bytes give the size=8 expected below.
    auto* types = static_cast<int*>(kyvraAlloc(2 * sizeof(int)));
    types[0] = 16;
    types[1] = 1;
    _KyvraImage* images[2] = {nullptr, nullptr};
    ASSERT_EQ(kyvraDeviceReadData(device_, 2, types, nullptr, images, 1), KYVRA_SUCCESS);
    // The same array is passed again, and the failed read must leave it alone: `images[0]` is
    // released below as the record of the first read.
    EXPECT_EQ(kyvraDeviceReadData(device_, 2, types, nullptr, images, 1), KYVRA_NO_DATA);
    kyvraFreeImage(images[0]);
    kyvraFree(types);
    char* model = nullptr;
    kyvraGetDeviceValues(device_, KYVRA_DEVICE_MODEL, &model);
    kyvraFree(model);
    TearDown(); // closes the device and shuts down: images[1] is never released

    const std::vector<std::string> lines = readLines(tracePath());
    // The enumeration, the release of its list and the opening of the device are calls made by
    // `start`, not by this test body.
    const std::vector<std::string> expected = {
        "kyvraInitialize -> 0 devices=1",
        "kyvraEnumerateDeviceList flags=2000 -> 0 list=L# count=1 cids=sim0:vorlin6kq2v418",
        "kyvraFreeDeviceList list=L# -> 0",
        "kyvraOpenDevice cid=sim0:vorlin6kq2v418 -> 0 device=D#",
        "kyvraGetDeviceValuei device=D# id=7 -> 0 value=5",
        "kyvraAlloc size=8 -> 0 memory=A#",
        "kyvraDeviceReadData device=D# count=2 types=16,1 flags=1 -> 0 images=I#,I# index=1",
        "kyvraDeviceReadData device=D# count=2 types=16,1 flags=1 -> 6 detail=\"injected by MORVEX_SIM_FAIL "
        "(kyvraDeviceReadData)\"",
        "kyvraFreeImage image=I# -> 0",
        "kyvraFree memory=A# -> 0",
        "kyvraGetDeviceValues device=D# id=80 -> 0 text=S# value=\"vorlin6kq2v418\"",
        "kyvraFree memory=S# -> 0",
        "kyvraCloseDevice device=D# -> 0",
        "kyvraShutdown -> 0",
        "release-check at=kyvraShutdown open=#",
    };
    // Each search begins after the previous match, so the lines must appear in this order, though
    // others may lie between them.
    size_t at = 0;
    for (const std::string& pattern : expected) {
        const size_t found = find(lines, pattern, at);
        ASSERT_LT(found, lines.size()) << "no line after " << at << " matches: " << pattern;
        at = found + 1;
    }
    // The second image of the first read was never released; the first was.
    const size_t readLine =
        find(lines, "kyvraDeviceReadData device=D# count=2 types=16,1 flags=1 -> 0 images=I#,I# index=1");
    // The search starts from the top again, because the loop kept only the position after its last
    // match.
    ASSERT_LT(readLine, lines.size());
    const std::string& line = lines[readLine];
    // 7 is the length of "images=". For "images=I3,I4 index=1" this gives `freed` = "I3" and
    // `kept` = "I4". The comma is looked for only from here on, since "types=16,1" has one earlier
    // in the line.
    const size_t first = line.find("images=") + 7;
    const size_t comma = line.find(',', first);
    const std::string freed = line.substr(first, comma - first);
    const std::string kept = line.substr(comma + 1, line.find(' ', comma) - comma - 1);
    // `at` now lies just after the release-check line, so only the listing is searched. A whole
    // line has to match, so "I1" is not confused with "I12".
    EXPECT_LT(find(lines, "unreleased image " + kept, at), lines.size());
    EXPECT_EQ(find(lines, "unreleased image " + freed, at), lines.size());
}

TEST_F(TraceTest, ModuleCallsNameTheirRecords)
{
    start({{"MORVEX_SIM_TRACE", tracePath()}});
    KyvraModule filter = nullptr;
    ASSERT_EQ(kyvraConstructModule(KYVRA_IMAGE_FILTER, "imf", &filter), KYVRA_SUCCESS);
    void* table = nullptr;
    // One `table` variable serves both interfaces in turn. It must be cast to the type that
    // belongs to the interface asked for last.
    ASSERT_EQ(kyvraGetInterface(filter, KYVRA_PARAMETERS_INTERFACE, &table), KYVRA_SUCCESS);
    static_cast<KyvraParametersTable*>(table)->setValuei(filter, KYVRA_VALUE_17, 120);
    ASSERT_EQ(kyvraGetInterface(filter, KYVRA_IMAGE_FILTER_INTERFACE, &table), KYVRA_SUCCESS);
    std::vector<ImageHolder> raw;
    ASSERT_EQ(read({16}, raw), KYVRA_SUCCESS);
    _KyvraImage* out = nullptr;
    ASSERT_EQ(static_cast<KyvraImageFilterTable*>(table)->filterImage(filter, raw[0].get(), &out), KYVRA_SUCCESS);
    kyvraFreeImage(out);
    kyvraReleaseModule(filter);

    // The trace is read while the library is still running, so each line has to be in the file
    // once its call has returned.
    const std::vector<std::string> lines = readLines(tracePath());
    // Each pattern is searched from the top, so this checks that the lines exist but not their
    // order.
    for (const char* pattern : {
             "kyvraConstructModule kind=4 class=imf -> 0 module=M#",
             "kyvraGetInterface module=M# id=3 -> 0",
             "setValuei module=M# id=17 value=120 -> 0",
             "filterImage module=M# in=I#:752x480f0 -> 0 out=I#:752x480f0",
             "kyvraReleaseModule module=M# -> 0",
         })
        EXPECT_LT(find(lines, pattern), lines.size()) << pattern;
}

TEST_F(TraceTest, UnopenableTraceStopsInitialisation)
{
    // `start` would assert that initialising succeeds, so the environment is set directly.
    // `initialized_` stays false and TearDown does not shut down a library that never started.
    SimEnvironment env(Variables{{"MORVEX_SIM_TRACE", (dir_ / "no/such/dir/trace.txt").string()}});
    EXPECT_EQ(kyvraInitialize(), morvex::kBadConfiguration);
    EXPECT_NE(errorText(morvex::kBadConfiguration).find("MORVEX_SIM_TRACE"), std::string::npos);
}

TEST_F(TraceTest, ExitListsWhatWasNeverReleased)
{
    // A program that ends without releasing: the listing happens at exit.
    EXPECT_EXIT(
        {
            SimEnvironment env(Variables{{"MORVEX_SIM_TRACE", tracePath()}});
            kyvraInitialize();
            kyvraAlloc(3);
            KyvraModule module = nullptr;
            kyvraConstructModule(KYVRA_DEBAYER_FILTER, "dbf", &module);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    // The session ran in the child process, so the parent knows of it only through this file.
    // std::exit skips the destructors of local variables but runs the exit handlers, which is when
    // the listing can be written.
    const std::vector<std::string> lines = readLines(tracePath());
    const size_t listing = find(lines, "release-check at=exit open=#");
    ASSERT_LT(listing, lines.size());
    // Both searches start at the header of the listing, so the earlier lines of the calls
    // themselves cannot satisfy them.
    EXPECT_LT(find(lines, "unreleased allocation A#", listing), lines.size());
    EXPECT_LT(find(lines, "unreleased module M#", listing), lines.size());
}

TEST_F(TraceTest, AbortKeepsEveryLine)
{
    // The second kyvraFree of the same memory ends the child process. The lines written up to then
    // must already be in the file, as an abort flushes no buffers on its own.
    EXPECT_DEATH(
        {
            SimEnvironment env(Variables{{"MORVEX_SIM_TRACE", tracePath()}});
            kyvraInitialize();
            void* memory = kyvraAlloc(3);
            kyvraFree(memory);
            kyvraFree(memory);
        },
        "released twice");
    const std::vector<std::string> lines = readLines(tracePath());
    // Four lines are due: initialise, allocate, first release and abort. The assertion also keeps
    // `back` below from being called on an empty list.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_LT(find(lines, "kyvraFree memory=A# -> 0"), lines.size());
    // The abort line must be the last one, so no listing of unreleased things follows it.
    EXPECT_TRUE(matches(lines.back(), "abort kyvraFree(A#): released twice")) << lines.back();
}

} // namespace
