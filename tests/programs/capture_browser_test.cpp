// The preview's page in a real browser (headless Chromium over the DevTools
// protocol) during a capture of the stand-in: the panorama it shows is the
// one rig_develop develops from the same recording, and its figures are
// those of /state.
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "capture_support.h"
#include "headless_browser.h"
#include "http_client.h"
#include "program_fixture.h"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr const char kPreviewLine[] = "Preview at http://127.0.0.1:";
constexpr int kWidth = 1280;
constexpr int kHeight = 1000;

std::string frameName(long long frame, const char* kind, int k)
{
    char name[64];
    std::snprintf(name, sizeof name, "Frame-%06lld-%s%d.bmp", frame, kind, k);
    return name;
}

class CaptureBrowserTest : public ProgramTest {};

TEST_F(CaptureBrowserTest, ThePageShowsThePanoramaAndTheFiguresOfTheCapture)
{
    SKIP_UNLESS_REAL_KERNEL();
    const std::optional<std::string> chromium = HeadlessBrowser::find();
    if (!chromium)
        GTEST_SKIP() << "no chromium installed (Debian package chromium; scripts/install-deps.sh test)";

    // The stand-in's default rig: five colour sensors, at 10 frame sets a second.
    Launch launchCapture = launch(RIG_CAPTURE, {"--preview=127.0.0.1:0"}, {{"MORVEX_SIM_FPS", "10"}});
    launchCapture.timeout = std::chrono::minutes(3);
    RunningProgram capture(launchCapture);
    ASSERT_TRUE(capture.waitForErr("Captured frame: 2\n")) << capture.err();
    const std::string err = capture.err();
    const size_t at = err.find(kPreviewLine);
    ASSERT_NE(at, std::string::npos) << err;
    const uint16_t port = static_cast<uint16_t>(std::stoul(err.substr(at + sizeof kPreviewLine - 1)));

    HeadlessBrowser browser(*chromium, files.path(), kWidth, kHeight);
    ASSERT_TRUE(browser.open("http://127.0.0.1:" + std::to_string(port) + "/")) << browser.problem();
    // A few rounds of figures, then until the page shows a panorama and
    // every sensor's image: a preview at a low priority may take a
    // while for its first pictures on a busy machine.
    std::this_thread::sleep_for(3s);
    const auto deadline = std::chrono::steady_clock::now() + scaledTimeout(60s);
    bool ready = false;
    while (!ready && std::chrono::steady_clock::now() < deadline) {
        const Json answer = browser.evaluate(R"(!!window.previewShown &&
            document.getElementById("shown").textContent.startsWith("frame ") &&
            document.getElementById("stale").textContent === "" &&
            document.querySelectorAll("#sensors img").length > 0 &&
            [...document.querySelectorAll("#sensors img")].every(i => i.naturalWidth > 0))");
        ready = answer.is_boolean() && answer.get<bool>();
        if (!ready)
            std::this_thread::sleep_for(250ms);
    }
    // The preview takes only idle processors: a machine with none may leave
    // it without a fresh picture for as long as it is busy.
    if (!ready && noProcessorIdle()) {
        capture.sendSignal(SIGINT);
        capture.wait();
        GTEST_SKIP() << "no processor of this machine was idle, and the preview runs only on idle ones";
    }

    const Json page = browser.evaluate(R"(JSON.stringify({
        state: window.previewState || null,
        shownFrame: window.previewShown ? window.previewShown.frame : null,
        stale: document.getElementById("stale").textContent,
        text: Object.fromEntries(["frame_sets", "missed", "rate", "queue", "disk", "shown", "preview_rate",
                                  "viewers"].map(id => [id, document.getElementById(id).textContent])),
        pano: (() => { const p = document.getElementById("pano"); const r = p.getBoundingClientRect();
                       return {x: r.x, y: r.y, width: r.width, height: r.height,
                               naturalWidth: p.naturalWidth, naturalHeight: p.naturalHeight}; })(),
        sensors: [...document.querySelectorAll("#sensors img")].map(i => i.naturalWidth),
        warn: getComputedStyle(document.getElementById("warn")).display,
        bottom: document.querySelector("main").getBoundingClientRect().bottom}))");
    ASSERT_TRUE(page.is_string()) << browser.problem();
    const Json shown = Json::parse(page.get<std::string>());
    const std::vector<unsigned char> png = browser.screenshot();
    ASSERT_FALSE(png.empty()) << browser.problem();
    const HttpAnswer stateAnswer = httpRequest(port, "GET", "/state");
    ASSERT_EQ(stateAnswer.status, 200);
    const Json state = Json::parse(stateAnswer.body);

    // The figures the page shows are those of the /state it fetched last,
    // at most about a second before the test's own.
    const Json& pageState = shown["state"];
    ASSERT_TRUE(pageState.is_object()) << shown.dump();
    const Json& text = shown["text"];
    EXPECT_EQ(text["frame_sets"], std::to_string(pageState["frame_sets"].get<long long>()));
    EXPECT_LE(pageState["frame_sets"].get<long long>(), state["frame_sets"].get<long long>());
    EXPECT_GE(pageState["frame_sets"].get<long long>(), state["frame_sets"].get<long long>() - 30);
    // The missed ones as the page got them, and said plainly when there are
    // any (a browser starting beside the capture on a busy machine may cost
    // it a frame set; the hostile clients' test holds the server to none).
    const long long missed = pageState["missed"].get<long long>();
    EXPECT_EQ(text["missed"].get<std::string>().rfind(std::to_string(missed), 0), 0u) << text.dump();
    EXPECT_LE(missed, state["missed"].get<long long>());
    const bool queueOverHalf = 2 * pageState["queue_bytes"].get<uint64_t>() > pageState["queue_bound_bytes"].get<uint64_t>();
    EXPECT_EQ(shown["warn"], missed > 0 || queueOverHalf ? "block" : "none") << text.dump();
    EXPECT_NEAR(std::stod(text["rate"].get<std::string>()), state["rate_fps"].get<double>(), 3.0);
    EXPECT_GE(std::stoi(text["viewers"].get<std::string>()), 1); // the page's own stream
    EXPECT_EQ(text["shown"].get<std::string>().rfind("frame ", 0), 0u) << text.dump();
    // A picture of the live capture is fresh: no line says it is old.
    EXPECT_EQ(shown["stale"], "") << text.dump();
    // Every sensor's image has come.
    ASSERT_EQ(shown["sensors"].size(), static_cast<size_t>(state["sensors"].get<int>()));
    for (const Json& width : shown["sensors"])
        EXPECT_GT(width.get<int>(), 0) << shown["sensors"].dump();

    capture.sendSignal(SIGINT);
    const ProgramEnd end = capture.wait();
    ASSERT_TRUE(end.exited(0)) << end.describe();
    const int frames = capturedFrameSets(end.err);
    EXPECT_EQ(linesOf(end.err).back().rfind("Captured " + std::to_string(frames) + " frame sets, ", 0), 0u) << end.err;

    // The frame set the page showed, as its stream part named it, developed
    // alone by rig_develop.
    ASSERT_TRUE(shown["shownFrame"].is_number()) << shown.dump();
    const long long frame = shown["shownFrame"].get<long long>();
    const int sensors = state["sensors"].get<int>();
    const std::filesystem::path single = files.path() / "single";
    std::filesystem::create_directories(single);
    std::filesystem::copy_file(work.path() / "device_info", single / "device_info");
    for (int k = 0; k < sensors; ++k)
        std::filesystem::copy_file(work.path() / frameName(frame, "RAW_IMAGE", k), single / frameName(1, "RAW_IMAGE", k));
    const ProgramEnd developed = runProgram(RIG_DEVELOP, {}, single);
    ASSERT_TRUE(developed.exited(0)) << developed.describe();
    const cv::Mat panorama = cv::imread((single / frameName(1, "STITCHED_IMAGE", 0)).string(), cv::IMREAD_COLOR);
    ASSERT_FALSE(panorama.empty());

    // The panorama as the page shows it, cut from the screenshot.
    const cv::Mat screen = cv::imdecode(png, cv::IMREAD_COLOR);
    ASSERT_FALSE(screen.empty());
    if (const char* keep = std::getenv("RIG_PREVIEW_SCREENSHOT")) {
        // Kept down to the end of the page's content, for the documentation.
        const int bottom = std::min(screen.rows, static_cast<int>(std::ceil(shown["bottom"].get<double>())) + 12);
        EXPECT_TRUE(cv::imwrite(keep, screen(cv::Rect(0, 0, screen.cols, bottom))));
    }
    const Json& pano = shown["pano"];
    const cv::Rect shownAt(static_cast<int>(std::lround(pano["x"].get<double>())),
                           static_cast<int>(std::lround(pano["y"].get<double>())),
                           static_cast<int>(std::lround(pano["width"].get<double>())),
                           static_cast<int>(std::lround(pano["height"].get<double>())));
    ASSERT_GT(shownAt.area(), 0) << pano.dump();
    ASSERT_EQ(shownAt & cv::Rect(0, 0, screen.cols, screen.rows), shownAt) << pano.dump();
    // The preview's panorama keeps the developed one's proportions.
    const double developedAspect = static_cast<double>(panorama.cols) / panorama.rows;
    EXPECT_NEAR(pano["naturalWidth"].get<double>() / pano["naturalHeight"].get<double>(), developedAspect, 0.02);
    cv::Mat expected;
    cv::resize(panorama, expected, shownAt.size(), 0, 0, cv::INTER_AREA);
    const cv::Mat seen = screen(shownAt).clone();
    const double psnr = cv::PSNR(seen, expected);
    // A blank or broken picture is far from it.
    const double blankPsnr = cv::PSNR(cv::Mat(expected.size(), expected.type(), cv::Scalar::all(0)), expected);
    EXPECT_GT(psnr, 25.0) << "PSNR of the shown panorama against rig_develop's: " << psnr << " dB";
    EXPECT_GT(psnr, blankPsnr + 10.0) << psnr << " dB, a black picture " << blankPsnr << " dB";
    std::printf("panorama shown in the browser against rig_develop's: PSNR %.1f dB (black: %.1f dB)\n", psnr,
                blankPsnr);
}

} // namespace
