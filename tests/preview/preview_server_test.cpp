#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "http_client.h"
#include "program_runner.h"
#include "preview/preview_server.h"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// A real JPEG of the given size, as the preview worker makes them.
PreviewImage jpegImage(int width, int height, int shade)
{
    cv::Mat image(height, width, CV_8UC3, cv::Scalar(shade, 255 - shade, 128));
    image(cv::Rect(0, 0, width / 4, height / 2)).setTo(cv::Scalar(0, 0, 255)); // a corner to tell them apart
    PreviewImage made;
    cv::imencode(".jpg", image, made.jpeg, {cv::IMWRITE_JPEG_QUALITY, 80});
    made.width = width;
    made.height = height;
    return made;
}

std::shared_ptr<const PreviewPicture> picture(uint64_t frameSet, bool withPanorama = true)
{
    auto made = std::make_shared<PreviewPicture>();
    made->frameSet = frameSet;
    made->readAt = PreviewExchange::Clock::now();
    if (withPanorama)
        made->panorama = jpegImage(640, 180, static_cast<int>(frameSet % 256));
    made->sensors = {jpegImage(160, 120, 10), jpegImage(160, 120, 90), jpegImage(162, 122, 200)};
    return made;
}

cv::Size jpegSize(const std::string& body)
{
    const std::vector<unsigned char> bytes(body.begin(), body.end());
    const cv::Mat decoded = cv::imdecode(bytes, cv::IMREAD_COLOR);
    return decoded.size();
}

class PreviewServerTest : public ::testing::Test {
protected:
    void startServer(const PreviewServer::Limits& limits = {})
    {
        PreviewAddress address;
        address.port = 0;
        std::string error;
        server_ = PreviewServer::start(exchange_, address, error, limits);
        ASSERT_TRUE(server_) << error;
        server_->setSensorCount(3);
    }
    void SetUp() override { startServer(); }
    uint16_t port() const { return server_->address().port; }

    PreviewExchange exchange_;
    std::unique_ptr<PreviewServer> server_;
};

TEST_F(PreviewServerTest, ThePageIsSelfContainedAndAllowsOnlyItself)
{
    const HttpAnswer page = httpRequest(port(), "GET", "/");
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(page.headers.at("content-type"), "text/html; charset=utf-8");
    EXPECT_NE(page.body.find("<img id=\"pano\" src=\"/stream\""), std::string::npos);
    EXPECT_NE(page.body.find("/sensor/"), std::string::npos);
    EXPECT_NE(page.body.find("fetch(\"/state\""), std::string::npos);
    EXPECT_EQ(page.body.find("http:"), std::string::npos);
    EXPECT_EQ(page.body.find("https:"), std::string::npos);
    EXPECT_EQ(page.body.find("src=\"//"), std::string::npos);
    const std::string policy = page.headers.at("content-security-policy");
    EXPECT_NE(policy.find("default-src 'none'"), std::string::npos) << policy;
    EXPECT_EQ(policy.find("unsafe"), std::string::npos) << policy;
    // The inline script and style carry the nonce the policy names.
    const size_t at = policy.find("'nonce-");
    ASSERT_NE(at, std::string::npos);
    const std::string nonce = policy.substr(at + 7, policy.find('\'', at + 7) - at - 7);
    EXPECT_EQ(nonce.size(), 32u);
    EXPECT_NE(page.body.find("<script nonce=\"" + nonce + "\">"), std::string::npos);
    EXPECT_NE(page.body.find("<style nonce=\"" + nonce + "\">"), std::string::npos);
    // A new nonce for every page.
    EXPECT_NE(httpRequest(port(), "GET", "/").headers.at("content-security-policy"), policy);
}

TEST_F(PreviewServerTest, EveryAnswerIsNeitherStoredNorSniffed)
{
    exchange_.publishPicture(picture(1));
    struct Case {
        const char* method;
        const char* path;
        int status;
    };
    for (const Case& c : {Case{"GET", "/", 200}, Case{"GET", "/state", 200}, Case{"GET", "/snapshot", 200},
                          Case{"GET", "/sensor/1.jpg", 200}, Case{"HEAD", "/stream", 200}, Case{"HEAD", "/", 200},
                          Case{"GET", "/nothing", 404}, Case{"GET", "/../../etc/passwd", 404},
                          Case{"GET", "/sensor/3.jpg", 404}, Case{"GET", "/%00", 400}, Case{"GET", "/%zz", 400},
                          Case{"POST", "/", 405}, Case{"PUT", "/state", 405}, Case{"DELETE", "/snapshot", 405},
                          Case{"OPTIONS", "/", 405}}) {
        HttpAnswer answer = httpRequest(port(), c.method, c.path);
        EXPECT_EQ(answer.status, c.status) << c.method << " " << c.path;
        EXPECT_EQ(answer.headers["cache-control"], "no-store") << c.method << " " << c.path;
        EXPECT_EQ(answer.headers["x-content-type-options"], "nosniff") << c.method << " " << c.path;
        if (c.status == 405) {
            EXPECT_EQ(answer.headers["allow"], "GET, HEAD");
        }
        if (std::string(c.method) == "HEAD") {
            EXPECT_TRUE(answer.body.empty()) << c.path;
        }
    }
}

TEST_F(PreviewServerTest, StateHasEveryKeyAndNullForTheUnknown)
{
    Json state = Json::parse(httpRequest(port(), "GET", "/state").body);
    for (const char* key : {"frame_sets", "missed", "last_gap", "rate_fps", "queue_bytes", "queue_bound_bytes",
                            "disk_free_bytes", "seconds_left", "preview_frame", "preview_age_s", "preview_fps",
                            "viewers", "blender", "paused", "sensors"})
        EXPECT_TRUE(state.contains(key)) << key;
    for (const char* unknown : {"last_gap", "rate_fps", "disk_free_bytes", "seconds_left", "preview_frame",
                                "preview_age_s", "preview_fps", "blender"})
        EXPECT_TRUE(state[unknown].is_null()) << unknown;
    EXPECT_EQ(state["viewers"], 0); // /state alone is no viewer
    EXPECT_EQ(state["sensors"], 3);

    CaptureFigures figures;
    figures.frameSets = 120;
    figures.missed = 5;
    figures.lastGap = MissedRun{118, 3}; // the rig's frame sets 118 to 120: before frame 116
    figures.rateFps = std::numeric_limits<double>::quiet_NaN(); // never sent as NaN
    figures.queueBytes = 1000;
    figures.queueBoundBytes = 4000;
    figures.diskFreeBytes = uint64_t{1} << 40;
    figures.secondsLeft = 3600.5;
    exchange_.publishFigures(figures);
    exchange_.publishPicture(picture(117));
    exchange_.setBlenderRefusal(std::string("overlap \"too small\"\n"));
    exchange_.setPaused(true);
    const std::string text = httpRequest(port(), "GET", "/state").body;
    EXPECT_EQ(text.find("NaN"), std::string::npos) << text;
    state = Json::parse(text);
    EXPECT_EQ(state["frame_sets"], 120);
    EXPECT_EQ(state["missed"], 5);
    EXPECT_EQ(state["last_gap"]["first"], 118);
    EXPECT_EQ(state["last_gap"]["count"], 3);
    EXPECT_EQ(state["last_gap"]["before_frame"], 116);
    EXPECT_TRUE(state["rate_fps"].is_null());
    EXPECT_EQ(state["queue_bytes"], 1000);
    EXPECT_EQ(state["queue_bound_bytes"], 4000);
    EXPECT_EQ(state["disk_free_bytes"], uint64_t{1} << 40);
    EXPECT_DOUBLE_EQ(state["seconds_left"].get<double>(), 3600.5);
    EXPECT_EQ(state["preview_frame"], 117);
    EXPECT_GE(state["preview_age_s"].get<double>(), 0.0);
    EXPECT_EQ(state["blender"], "overlap \"too small\"\n");
    EXPECT_EQ(state["paused"], true);
    EXPECT_EQ(state["panorama"]["width"], 640);
}

TEST_F(PreviewServerTest, SnapshotAndSensorsAreJpegsOfTheirSize)
{
    exchange_.publishPicture(picture(7));
    const HttpAnswer snapshot = httpRequest(port(), "GET", "/snapshot");
    ASSERT_EQ(snapshot.status, 200);
    EXPECT_EQ(snapshot.headers.at("content-type"), "image/jpeg");
    EXPECT_EQ(jpegSize(snapshot.body), cv::Size(640, 180));
    const std::vector<cv::Size> sizes{{160, 120}, {160, 120}, {162, 122}};
    for (int k = 0; k < 3; ++k) {
        const HttpAnswer sensor = httpRequest(port(), "GET", "/sensor/" + std::to_string(k) + ".jpg?n=5");
        ASSERT_EQ(sensor.status, 200) << k;
        EXPECT_EQ(jpegSize(sensor.body), sizes[static_cast<size_t>(k)]) << k;
    }
}

TEST_F(PreviewServerTest, ASnapshotWaitsForAFreshPictureAsAViewer)
{
    std::thread worker([&] {
        // A worker develops only while someone wants a picture.
        if (exchange_.waitUntilWanted(10s))
            exchange_.publishPicture(picture(42));
    });
    const HttpAnswer snapshot = httpRequest(port(), "GET", "/snapshot");
    worker.join();
    EXPECT_EQ(snapshot.status, 200);
    EXPECT_EQ(jpegSize(snapshot.body), cv::Size(640, 180));
    EXPECT_EQ(exchange_.viewers(), 0); // no longer a viewer once answered
}

TEST_F(PreviewServerTest, WithoutPictureOrPanoramaASnapshotIsUnavailable)
{
    // Nobody develops: the wait ends after its time-out.
    EXPECT_EQ(httpRequest(port(), "GET", "/snapshot").status, 503);
    exchange_.setBlenderRefusal(std::string("no overlap"));
    exchange_.publishPicture(picture(3, false));
    const HttpAnswer refused = httpRequest(port(), "GET", "/snapshot");
    EXPECT_EQ(refused.status, 503);
    EXPECT_NE(refused.body.find("no overlap"), std::string::npos);
    // The sensors are still shown.
    EXPECT_EQ(httpRequest(port(), "GET", "/sensor/0.jpg").status, 200);
}

TEST_F(PreviewServerTest, StreamSendsEachNewPictureWithTheNextPartsHeadersAtOnce)
{
    std::atomic<bool> publishing{true};
    std::thread worker([&] {
        for (uint64_t frame = 1; publishing; ++frame) {
            exchange_.publishPicture(picture(frame));
            std::this_thread::sleep_for(100ms);
        }
    });
    TestConnection client(port());
    ASSERT_TRUE(client.send("GET /stream HTTP/1.0\r\n\r\n"));
    const std::string raw = client.receive(2s);
    const int viewersWhileStreaming = exchange_.viewers();
    publishing = false;
    worker.join();
    HttpAnswer answer = parseHttpAnswer(raw);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.headers["content-type"], "multipart/x-mixed-replace; boundary=preview-frame");
    const std::vector<std::string> parts = multipartParts(answer.body);
    EXPECT_GE(parts.size(), 3u);
    for (const std::string& part : parts)
        EXPECT_EQ(jpegSize(part), cv::Size(640, 180));
    // After the last whole JPEG the next part's headers have come already.
    const std::string tail = "\r\n--preview-frame\r\nContent-Type: image/jpeg\r\n";
    ASSERT_GE(answer.body.size(), tail.size());
    EXPECT_EQ(answer.body.find("--preview-frame\r\nContent-Type: image/jpeg\r\nContent-Length: "), 0u);
    EXPECT_EQ(viewersWhileStreaming, 1);
}

TEST_F(PreviewServerTest, StreamSendsTheNewestAgainWhenNothingNewComes)
{
    exchange_.publishPicture(picture(9));
    TestConnection client(port());
    ASSERT_TRUE(client.send("GET /stream HTTP/1.0\r\n\r\n"));
    // When each of the first two parts has come: the second is the first
    // sent again, about a second later, not at once (a busy machine only
    // delays it).
    std::string raw;
    std::vector<std::chrono::steady_clock::time_point> cameAt;
    const auto until = std::chrono::steady_clock::now() + scaledTimeout(10s);
    while (cameAt.size() < 2 && std::chrono::steady_clock::now() < until && !client.closed()) {
        raw += client.receive(20ms);
        const size_t parts = multipartParts(parseHttpAnswer(raw).body).size();
        while (cameAt.size() < parts)
            cameAt.push_back(std::chrono::steady_clock::now());
    }
    ASSERT_GE(cameAt.size(), 2u) << "the newest picture was not sent again";
    EXPECT_GE(cameAt[1] - cameAt[0], 500ms) << "sent again at once, not after a while without a new one";
    for (const std::string& part : multipartParts(parseHttpAnswer(raw).body))
        EXPECT_EQ(jpegSize(part), cv::Size(640, 180));
}

TEST_F(PreviewServerTest, StopEndsStreamsThatWait)
{
    exchange_.publishPicture(picture(1));
    std::vector<std::unique_ptr<TestConnection>> clients;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(std::make_unique<TestConnection>(port()));
        ASSERT_TRUE(clients.back()->send("GET /stream HTTP/1.1\r\nHost: x\r\n\r\n"));
    }
    for (auto& client : clients)
        client->receive(300ms, 1);
    server_->stop();
    for (auto& client : clients) {
        client->receive(5s);
        EXPECT_TRUE(client->closed());
    }
    EXPECT_TRUE(exchange_.closed());
}

TEST_F(PreviewServerTest, APortInUseIsRefusedWithItsReason)
{
    PreviewAddress taken;
    taken.port = port();
    std::string error;
    PreviewExchange other;
    EXPECT_FALSE(PreviewServer::start(other, taken, error));
    EXPECT_EQ(error, "Cannot serve the preview at http://127.0.0.1:" + std::to_string(port()) +
                         "/: Address already in use");
}

TEST_F(PreviewServerTest, OversizedRequestsAreRefused)
{
    struct Case {
        const char* what;
        std::string request;
    };
    for (const Case& c : {Case{"request line", "GET /" + std::string(1 << 20, 'a') + " HTTP/1.1\r\n\r\n"},
                          Case{"header", "GET / HTTP/1.1\r\nX-Big: " + std::string(64 * 1024, 'b') + "\r\n\r\n"}}) {
        TestConnection client(port());
        client.send(c.request); // the server may close before it has all
        const HttpAnswer answer = parseHttpAnswer(client.receive(5s));
        EXPECT_TRUE(answer.status == 413 || answer.status == 414 || answer.status == 431 ||
                    (answer.status == 0 && client.closed()))
            << c.what << ": " << answer.status;
    }
    EXPECT_EQ(httpRequest(port(), "GET", "/state").status, 200);
}

class LimitedPreviewServerTest : public PreviewServerTest {
protected:
    void SetUp() override { startServer(limits(2)); }

    static PreviewServer::Limits limits(unsigned idleSeconds)
    {
        PreviewServer::Limits limits;
        limits.connections = 6;
        limits.connectionsPerAddress = 4;
        limits.idleSeconds = idleSeconds;
        return limits;
    }
};

// The idle connections must outlive the wait for the server to take them
// in, which an emulator makes longer: the idle time-out grows with it.
class IdleLimitedPreviewServerTest : public LimitedPreviewServerTest {
protected:
    void SetUp() override
    {
        const auto idle = std::chrono::duration_cast<std::chrono::seconds>(scaledTimeout(std::chrono::seconds(4)));
        startServer(limits(static_cast<unsigned>(idle.count())));
    }
};

TEST_F(IdleLimitedPreviewServerTest, ConnectionsBeyondTheLimitAreClosedAtOnce)
{
    std::vector<std::unique_ptr<TestConnection>> idle;
    for (int i = 0; i < 4; ++i) {
        idle.push_back(std::make_unique<TestConnection>(port()));
        ASSERT_TRUE(idle.back()->connected());
    }
    // Taken in by the server before the next one comes, on a busy machine too.
    std::this_thread::sleep_for(scaledTimeout(1s));
    TestConnection beyond(port());
    beyond.send("GET /state HTTP/1.0\r\n\r\n");
    const HttpAnswer answer = parseHttpAnswer(beyond.receive(3s));
    EXPECT_TRUE(answer.status == 503 || (answer.status == 0 && beyond.closed())) << answer.status;
    // The idle ones are dropped after the time-out, and the server answers
    // again.
    for (auto& connection : idle) {
        connection->receive(scaledTimeout(10s));
        EXPECT_TRUE(connection->closed());
    }
    // Their places are free again once their threads have ended.
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + scaledTimeout(5s);
    while (status != 200 && std::chrono::steady_clock::now() < until) {
        status = httpRequest(port(), "GET", "/state").status;
        if (status != 200)
            std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(status, 200);
}

TEST_F(LimitedPreviewServerTest, AStreamClientThatNeverReadsIsDropped)
{
    // Noise hardly compresses: the socket's buffers fill within a second.
    cv::Mat noise(720, 1280, CV_8UC3);
    cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(255));
    PreviewImage large;
    cv::imencode(".jpg", noise, large.jpeg, {cv::IMWRITE_JPEG_QUALITY, 95});
    large.width = noise.cols;
    large.height = noise.rows;
    std::atomic<bool> publishing{true};
    std::thread worker([&] {
        for (uint64_t frame = 1; publishing; ++frame) {
            auto made = std::make_shared<PreviewPicture>();
            made->frameSet = frame;
            made->readAt = PreviewExchange::Clock::now();
            made->panorama = large;
            exchange_.publishPicture(made);
            std::this_thread::sleep_for(20ms);
        }
    });
    {
        TestConnection sleeper(port());
        ASSERT_TRUE(sleeper.send("GET /stream HTTP/1.1\r\nHost: x\r\n\r\n"));
        // Its socket buffers fill, and it is dropped after the idle time.
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (exchange_.viewers() == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(50ms);
        while (exchange_.viewers() > 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(100ms);
        EXPECT_EQ(exchange_.viewers(), 0);
    }
    publishing = false;
    worker.join();
}

} // namespace
