// The preview's page in a real browser (headless Chromium over the DevTools
// protocol) against a server whose pictures the test publishes itself: it
// tells a picture's age, marks an old one, opens the stream again when it
// ends, and shows the figures without holding a stream.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "headless_browser.h"
#include "http_client.h"
#include "program_runner.h"
#include "preview/preview_server.h"
#include "temp_dir.h"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

PreviewImage panoramaImage(int shade)
{
    cv::Mat image(180, 640, CV_8UC3, cv::Scalar(shade, 255 - shade, 128));
    PreviewImage made;
    cv::imencode(".jpg", image, made.jpeg, {cv::IMWRITE_JPEG_QUALITY, 80});
    made.width = image.cols;
    made.height = image.rows;
    return made;
}

// A server at `port` (0: any free one) and a thread that publishes a
// picture every tenth of a second, frame sets from `first` on.
class ServedPictures {
public:
    ServedPictures(uint16_t port, uint64_t first)
    {
        PreviewAddress address;
        address.port = port;
        std::string error;
        server_ = PreviewServer::start(exchange_, address, error);
        if (!server_) {
            error_ = error;
            return;
        }
        server_->setSensorCount(0);
        thread_ = std::thread([this, first] {
            for (uint64_t frame = first; running_; ++frame) {
                auto made = std::make_shared<PreviewPicture>();
                made->frameSet = frame;
                made->readAt = PreviewExchange::Clock::now();
                made->panorama = panoramaImage(static_cast<int>(frame % 256));
                exchange_.publishPicture(made);
                std::this_thread::sleep_for(100ms);
            }
        });
    }
    ~ServedPictures() { stop(); }
    ServedPictures(const ServedPictures&) = delete;
    ServedPictures& operator=(const ServedPictures&) = delete;

    bool serving() const { return server_ != nullptr; }
    const std::string& error() const { return error_; }
    uint16_t port() const { return server_->address().port; }
    int viewers() const { return exchange_.viewers(); }
    // Every connection ends, as when a proxy or a tunnel restarts.
    void stop()
    {
        running_ = false;
        if (thread_.joinable())
            thread_.join();
        server_.reset();
    }

private:
    PreviewExchange exchange_;
    std::unique_ptr<PreviewServer> server_;
    std::string error_;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

class PreviewPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // As the capture's page test: the browser beside a test under an
        // emulator.
        if (const std::string why = needsRealKernel(); !why.empty())
            GTEST_SKIP() << why;
        browser_ = HeadlessBrowser::find();
        if (!browser_)
            GTEST_SKIP() << "no chromium installed (Debian package chromium; scripts/install-deps.sh test)";
    }

    // Waits until the expression is true in the page; false after the bound.
    static bool waitFor(HeadlessBrowser& browser, const std::string& expression, std::chrono::milliseconds bound)
    {
        const auto until = std::chrono::steady_clock::now() + scaledTimeout(bound);
        while (std::chrono::steady_clock::now() < until) {
            const Json value = browser.evaluate(expression);
            if (value.is_boolean() && value.get<bool>())
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    static std::string text(HeadlessBrowser& browser, const char* id)
    {
        const Json value = browser.evaluate(std::string("document.getElementById(\"") + id + "\").textContent");
        return value.is_string() ? value.get<std::string>() : "(none)";
    }

    std::optional<std::string> browser_;
    TempDir home_;
};

TEST_F(PreviewPageTest, APictureTooOldIsMarkedAndTheStreamIsOpenedAgainWhenItEnds)
{
    auto first = std::make_unique<ServedPictures>(0, 1);
    ASSERT_TRUE(first->serving()) << first->error();
    const uint16_t port = first->port();
    HeadlessBrowser browser(*browser_, home_.path(), 1000, 700);
    ASSERT_TRUE(browser.open("http://127.0.0.1:" + std::to_string(port) + "/")) << browser.problem();
    ASSERT_TRUE(waitFor(browser, "!!window.previewShown && window.previewShown.parts >= 3", 30s))
        << text(browser, "status") << " / " << text(browser, "stale");
    EXPECT_EQ(text(browser, "stale"), "");
    EXPECT_EQ(text(browser, "shown").rfind("frame ", 0), 0u) << text(browser, "shown");

    // The server goes: the picture shown gets older, and says so.
    first->stop();
    first.reset();
    ASSERT_TRUE(waitFor(browser, "document.getElementById(\"stale\").textContent.startsWith(\"This picture is \")", 15s))
        << text(browser, "stale");
    EXPECT_NE(text(browser, "stale").find("the picture stream"), std::string::npos) << text(browser, "stale");
    EXPECT_EQ(browser.evaluate("document.getElementById(\"pano\").classList.contains(\"stale\")"), Json(true));
    // A server again at the same port, with frame sets from 1000 on: the
    // page opens the stream again by itself.
    ServedPictures second(port, 1000);
    ASSERT_TRUE(second.serving()) << second.error();
    ASSERT_TRUE(waitFor(browser, "window.previewShown.frame >= 1000", 30s))
        << text(browser, "shown") << " / " << text(browser, "stale");
    ASSERT_TRUE(waitFor(browser, "document.getElementById(\"stale\").textContent === \"\"", 5s))
        << text(browser, "stale");
    EXPECT_EQ(browser.evaluate("document.getElementById(\"pano\").classList.contains(\"stale\")"), Json(false));
    EXPECT_EQ(second.viewers(), 1);
}

TEST_F(PreviewPageTest, FiguresOnlyLetsGoOfTheStreamAndKeepsTheFigures)
{
    ServedPictures served(0, 1);
    ASSERT_TRUE(served.serving()) << served.error();
    HeadlessBrowser browser(*browser_, home_.path(), 1000, 700);
    ASSERT_TRUE(browser.open("http://127.0.0.1:" + std::to_string(served.port()) + "/")) << browser.problem();
    ASSERT_TRUE(waitFor(browser, "!!window.previewShown && !!window.previewState", 30s)) << text(browser, "status");
    EXPECT_EQ(served.viewers(), 1);
    browser.evaluate("document.getElementById(\"pictures\").click()");
    const auto until = std::chrono::steady_clock::now() + scaledTimeout(5s);
    while (served.viewers() > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(served.viewers(), 0) << "the stream is still held";
    // The figures still come about once a second.
    browser.evaluate("window.previewState = null");
    EXPECT_TRUE(waitFor(browser, "window.previewState !== null", 5s));
    EXPECT_EQ(text(browser, "status"), "recording");
    EXPECT_EQ(text(browser, "stale"), "");
    // And the pictures come back.
    browser.evaluate("document.getElementById(\"pictures\").click()");
    const int before = browser.evaluate("window.previewShown.parts").get<int>();
    EXPECT_TRUE(waitFor(browser, "window.previewShown.parts > " + std::to_string(before), 10s));
}

TEST_F(PreviewPageTest, WithEveryConnectionOfTheBrowserHeldTheFiguresTimeOutAndSaySoUntilOneTabLetsGo)
{
    ServedPictures served(0, 1);
    ASSERT_TRUE(served.serving()) << served.error();
    HeadlessBrowser browser(*browser_, home_.path(), 1000, 700);
    const std::string url = "http://127.0.0.1:" + std::to_string(served.port()) + "/";
    // A browser opens six connections to one server: six tabs' streams
    // hold them all. The last tab opened is the one looked at.
    for (int tab = 0; tab < 6; ++tab) {
        ASSERT_TRUE(browser.open(url)) << browser.problem();
        const auto until = std::chrono::steady_clock::now() + scaledTimeout(20s);
        while (served.viewers() < tab + 1 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(served.viewers(), 6);
    ASSERT_TRUE(waitFor(browser, "document.getElementById(\"status\").textContent.startsWith(\"no answer from the capture in 3 s\")", 20s))
        << text(browser, "status");
    // This tab lets go of its stream: its figures come.
    browser.evaluate("document.getElementById(\"pictures\").click()");
    EXPECT_TRUE(waitFor(browser, "document.getElementById(\"status\").textContent === \"recording\"", 20s))
        << text(browser, "status");
    EXPECT_EQ(served.viewers(), 5);
}

} // namespace
