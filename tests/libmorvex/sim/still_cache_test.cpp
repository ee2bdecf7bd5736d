// Still scenes kept in the process and in MORVEX_SIM_CACHE give the bytes
// that rendering gives, and a cache file that is not whole or not of the
// same sensor is rendered anew.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "sim/builtin_rigs.h"
#include "sim/rig_renderer.h"
#include "sim/still_cache.h"
#include "temp_dir.h"

namespace {

// MORVEX_SIM_CACHE as a test sets it, restored afterwards.
class CacheVariable {
public:
    explicit CacheVariable(const std::optional<std::string>& value)
    {
        if (const char* old = std::getenv("MORVEX_SIM_CACHE"))
            saved_ = old;
        if (value)
            ::setenv("MORVEX_SIM_CACHE", value->c_str(), 1);
        else
            ::unsetenv("MORVEX_SIM_CACHE");
        morvex::forgetKeptStills();
    }
    ~CacheVariable()
    {
        if (saved_)
            ::setenv("MORVEX_SIM_CACHE", saved_->c_str(), 1);
        else
            ::unsetenv("MORVEX_SIM_CACHE");
        morvex::forgetKeptStills();
    }

private:
    std::optional<std::string> saved_;
};

// A small part of the default rig, so that rendering is quick.
morvex::RigDescription smallRig()
{
    morvex::RigDescription rig = morvex::defaultRig();
    rig.width = 96;
    rig.height = 64;
    return rig;
}

// Frame set 7 of every sensor, from a renderer made now.
std::vector<cv::Mat> frameSet(const morvex::RigDescription& rig)
{
    const morvex::RigRenderer renderer(rig);
    std::vector<cv::Mat> frames;
    for (int sensor = 0; sensor < renderer.sensorCount(); ++sensor) {
        frames.emplace_back(rig.height, rig.width, CV_8UC1);
        renderer.renderRaw(sensor, 7, frames.back());
    }
    return frames;
}

void expectSame(const std::vector<cv::Mat>& a, const std::vector<cv::Mat>& b, const std::string& context)
{
    ASSERT_EQ(a.size(), b.size()) << context;
    for (size_t i = 0; i < a.size(); ++i)
        EXPECT_EQ(cv::norm(a[i], b[i], cv::NORM_INF), 0.0) << context << ", sensor " << i;
}

std::vector<std::filesystem::path> filesIn(const std::filesystem::path& dir)
{
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        files.push_back(entry.path());
    return files;
}

TEST(StillCache, KeptAndCachedScenesAreTheRenderedOnesAndDamagedFilesAreRenderedAnew)
{
    const morvex::RigDescription rig = smallRig();
    std::vector<cv::Mat> rendered;
    {
        const CacheVariable none(std::nullopt);
        rendered = frameSet(rig);
        // Kept in the process: the same again.
        expectSame(frameSet(rig), rendered, "kept in the process");
    }
    TempDir dir;
    {
        const CacheVariable cache(dir.path().string());
        expectSame(frameSet(rig), rendered, "rendered and written");
    }
    std::vector<std::filesystem::path> files = filesIn(dir.path());
    ASSERT_EQ(files.size(), rig.sensors.size()) << "one file a sensor, no temporary left";
    {
        const CacheVariable cache(dir.path().string());
        expectSame(frameSet(rig), rendered, "read from the files");
    }

    // Damage: a file cut short, one with another sensor's bytes, one
    // garbled in its pixels' place... every one is rendered anew.
    const std::string whole = readFile(files[0]);
    writeFile(files[0], whole.substr(0, whole.size() / 2));
    writeFile(files[1], readFile(files[2]));
    std::string garbledHeader = readFile(files[3]);
    garbledHeader[3] = static_cast<char>(garbledHeader[3] ^ 0x20);
    writeFile(files[3], garbledHeader);
    {
        const CacheVariable cache(dir.path().string());
        expectSame(frameSet(rig), rendered, "damaged files");
    }
    EXPECT_EQ(readFile(files[0]), whole) << "a damaged file is written anew";

    // Another sensor size is another scene, never the cached one.
    morvex::RigDescription wider = rig;
    wider.width = 100;
    std::vector<cv::Mat> widerRendered;
    {
        const CacheVariable none(std::nullopt);
        widerRendered = frameSet(wider);
    }
    const CacheVariable cache(dir.path().string());
    expectSame(frameSet(wider), widerRendered, "another size");
    EXPECT_EQ(filesIn(dir.path()).size(), 2 * rig.sensors.size());
}

// A directory that cannot be written costs nothing but the rendering.
TEST(StillCache, ACacheThatCannotBeWrittenStillRenders)
{
    const morvex::RigDescription rig = smallRig();
    std::vector<cv::Mat> rendered;
    {
        const CacheVariable none(std::nullopt);
        rendered = frameSet(rig);
    }
    const CacheVariable cache("/proc/no-such-directory");
    expectSame(frameSet(rig), rendered, "unwritable cache");
}

} // namespace
