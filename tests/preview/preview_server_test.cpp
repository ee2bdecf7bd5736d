/*
 * Runs a real PreviewServer on a loopback port and talks to it over sockets. A test plays the
 * capture's part by putting pictures, figures and refusals into a PreviewExchange; the server
 * takes them from there and the test judges the bytes that reach the client. The exchange also
 * counts viewers, which shows whether a stream or a waiting snapshot is still held. Most tests use
 * the default limits, while the later fixtures start the server with small budgets and short
 * deadlines so that a few connections are enough to reach them. The exchange has to outlive the
 * server and any thread that publishes to it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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
    // cv::Mat takes rows before columns, so the height comes first, and the colour is in the order
    // blue, green, red. A shade of 10 gives (10, 245, 128).
    cv::Mat image(height, width, CV_8UC3, cv::Scalar(shade, 255 - shade, 128));
    image(cv::Rect(0, 0, width / 4, height / 2)).setTo(cv::Scalar(0, 0, 255)); // a corner to tell them apart
    PreviewImage made;
    cv::imencode(".jpg", image, made.jpeg, {cv::IMWRITE_JPEG_QUALITY, 80});
    made.width = width;
    made.height = height;
    return made;
}

// The third sensor is 162 by 122, not 160 by 120, so that an answer with the wrong sensor's
// picture shows in its size. Without a panorama that image stays empty, as when blending is
// refused. The remainder keeps the shade within a byte: frame set 300 gives 44.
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

// Decodes the whole body instead of trusting its headers. Bytes that are no image give an empty
// matrix of size 0 by 0, which then fails the comparison with the size expected.
cv::Size jpegSize(const std::string& body)
{
    const std::vector<unsigned char> bytes(body.begin(), body.end());
    const cv::Mat decoded = cv::imdecode(bytes, cv::IMREAD_COLOR);
    return decoded.size();
}

// Members are destroyed in reverse order, so the server goes before the exchange it was started
// with. Keep exchange_ declared above server_.
class PreviewServerTest : public ::testing::Test {
protected:
    void startServer(const PreviewServer::Limits& limits = {})
    {
        PreviewAddress address;
        // Port 0 lets the system choose a free port, so tests running side by side do not collide.
        // The port really bound is read back through port().
        address.port = 0;
        std::string error;
        server_ = PreviewServer::start(exchange_, address, error, limits);
        // A fatal failure leaves just this helper, but as it is called from SetUp, GoogleTest then
        // skips the test's body, which would otherwise use a null server_.
        ASSERT_TRUE(server_) << error;
        // Matches the three sensors that picture() makes. It is told to the server apart from any
        // picture, so the range of /sensor/ numbers is known before the first one is published.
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
    EXPECT_NE(page.body.find("<img id=\"pano\""), std::string::npos);
    EXPECT_NE(page.body.find("fetch(\"/stream\""), std::string::npos);
    EXPECT_NE(page.body.find("/sensor/"), std::string::npos);
    EXPECT_NE(page.body.find("fetch(\"/state\""), std::string::npos);
    // With no absolute address and no src that starts with two slashes, the page names no other
    // host to load from.
    EXPECT_EQ(page.body.find("http:"), std::string::npos);
    EXPECT_EQ(page.body.find("https:"), std::string::npos);
    EXPECT_EQ(page.body.find("src=\"//"), std::string::npos);
    const std::string policy = page.headers.at("content-security-policy");
    EXPECT_NE(policy.find("default-src 'none'"), std::string::npos) << policy;
    EXPECT_EQ(policy.find("unsafe"), std::string::npos) << policy;
    // The inline script and style carry the nonce the policy names.
    const size_t at = policy.find("'nonce-");
    ASSERT_NE(at, std::string::npos);
    // The marker 'nonce- is 7 characters long with its quote, so the value starts at at + 7 and
    // runs to the closing quote. With the marker at 20 and the closing quote at 59, the length is
    // 59 - 20 - 7 = 32.
    const std::string nonce = policy.substr(at + 7, policy.find('\'', at + 7) - at - 7);
    EXPECT_EQ(nonce.size(), 32u);
    EXPECT_NE(page.body.find("<script nonce=\"" + nonce + "\">"), std::string::npos);
    EXPECT_NE(page.body.find("<style nonce=\"" + nonce + "\">"), std::string::npos);
    // Without its script (a text browser), the page says nothing that may
    // be false: every warning and state is put in by the script when true.
    std::string staticText = page.body;
    for (const char* element : {"script", "style"}) {
        // The opening tag is sought without its closing bracket because it carries the nonce
        // attribute. The first opening and the first closing tag are taken as a pair, so this
        // relies on the page having one block of each kind.
        const std::string open = std::string("<") + element;
        const std::string close = std::string("</") + element + ">";
        const size_t from = staticText.find(open);
        const size_t to = staticText.find(close);
        ASSERT_NE(from, std::string::npos) << element;
        ASSERT_NE(to, std::string::npos) << element;
        // Removes the closing tag too: a script from 100 whose closing tag starts at 500 loses 500
        // + 9 - 100 = 409 characters.
        staticText.erase(from, to + close.size() - from);
    }
    EXPECT_NE(staticText.find("<noscript>"), std::string::npos);
    // What a reader sees: the text between the tags.
    for (size_t tag = staticText.find('<'); tag != std::string::npos; tag = staticText.find('<', tag))
        staticText.erase(tag, staticText.find('>', tag) + 1 - tag);
    // These are plain substring searches and mind the case, hence both spellings of paused. A
    // harmless word such as "hold" in the static text would also fail, because it contains "old".
    for (const char* claim : {"paused", "Paused", "connecting", "missed:", "stale", "old", "refused", "recording",
                              "half full"})
        EXPECT_EQ(staticText.find(claim), std::string::npos) << claim << " in\n" << staticText;
    // A new nonce for every page.
    EXPECT_NE(httpRequest(port(), "GET", "/").headers.at("content-security-policy"), policy);
}

TEST_F(PreviewServerTest, EveryAnswerIsNeitherStoredNorSniffed)
{
    // Published first, so that the snapshot and the sensor below have a picture to answer with at
    // once and do not run into the wait for one.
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
        // HEAD gets the status and headers of a GET without the body. For /stream this also means
        // that the answer ends, where a GET would go on sending pictures.
        if (std::string(c.method) == "HEAD") {
            EXPECT_TRUE(answer.body.empty()) << c.path;
        }
    }
}

TEST_F(PreviewServerTest, StateHasEveryKeyAndNullForTheUnknown)
{
    Json state = Json::parse(httpRequest(port(), "GET", "/state").body);
    // The keys are looked for before their values are read: on a non-const object, operator[] of
    // nlohmann::json adds a missing key as null, so the null checks below would pass for a key
    // that was not sent at all.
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
    // The 116 follows from the figures: of 5 missed sets 3 belong to this run, so 2 were missed
    // earlier, and 118 - 2 = 116.
    figures.lastGap = MissedRun{118, 3}; // the rig's frame sets 118 to 120: before frame 116
    figures.rateFps = std::numeric_limits<double>::quiet_NaN(); // never sent as NaN
    figures.queueBytes = 1000;
    figures.queueBoundBytes = 4000;
    // 2 to the power of 40 does not fit in 32 bits, so a narrowing on the way into the JSON would
    // show in the comparison below.
    figures.diskFreeBytes = uint64_t{1} << 40;
    figures.secondsLeft = 3600.5;
    exchange_.publishFigures(figures);
    exchange_.publishPicture(picture(117));
    // The quotes and the line end have to be escaped in the JSON. The comparison further down
    // expects the very same text back after parsing.
    exchange_.setBlenderRefusal(std::string("overlap \"too small\"\n"));
    exchange_.setPaused(true);
    // The text is kept as sent and searched before it is parsed: NaN is not valid JSON, and the
    // parser would throw before the test could show the body.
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
        // The query after the question mark takes no part in the routing, so a client may vary it
        // to get past a cache and still reach the same sensor.
        const HttpAnswer sensor = httpRequest(port(), "GET", "/sensor/" + std::to_string(k) + ".jpg?n=5");
        ASSERT_EQ(sensor.status, 200) << k;
        EXPECT_EQ(jpegSize(sensor.body), sizes[static_cast<size_t>(k)]) << k;
    }
}

TEST_F(PreviewServerTest, ASnapshotWaitsForAFreshPictureAsAViewer)
{
    // The request and the worker may start in either order. The waiting snapshot counts as a
    // viewer, which is what ends waitUntilWanted; if no request came, the 10 s bound would still
    // let the thread finish and be joined.
    std::thread worker([&] {
        // A worker develops only while someone wants a picture.
        if (exchange_.waitUntilWanted(10s))
            exchange_.publishPicture(picture(42));
    });
    const HttpAnswer snapshot = httpRequest(port(), "GET", "/snapshot");
    // Joined before anything is checked, since a std::thread destroyed while joinable ends the
    // whole program.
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
    // Now there is a picture but no panorama in it. The snapshot is still refused with 503, this
    // time with the blender's reason in the body, while the same picture serves the sensors.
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
    // HTTP/1.0 needs no Host header and knows no chunked encoding, so the body read below is the
    // multipart stream itself, byte for byte.
    ASSERT_TRUE(client.send("GET /stream HTTP/1.0\r\n\r\n"));
    const std::string raw = client.receive(2s);
    // Read while the connection is open and pictures still come; it is compared at the end, after
    // the worker has been joined.
    const int viewersWhileStreaming = exchange_.viewers();
    publishing = false;
    worker.join();
    HttpAnswer answer = parseHttpAnswer(raw);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.headers["content-type"], "multipart/x-mixed-replace; boundary=preview-frame");
    const std::vector<std::string> parts = multipartParts(answer.body);
    // At a picture every 100 ms, two seconds bring about 20 at most. Asking for three leaves room
    // for a slow machine and still shows that the stream goes on after its first picture.
    EXPECT_GE(parts.size(), 3u);
    for (const std::string& part : parts)
        EXPECT_EQ(jpegSize(part), cv::Size(640, 180));
    // After the last whole JPEG the next part's headers have come already.
    const std::string tail = "\r\n--preview-frame\r\nContent-Type: image/jpeg\r\n";
    ASSERT_GE(answer.body.size(), tail.size());
    // The body opens with the boundary itself, with no line end before it, so a reader that starts
    // at the first byte finds the first part's headers.
    EXPECT_EQ(answer.body.find("--preview-frame\r\nContent-Type: image/jpeg\r\nX-Frame-Set: "), 0u);
    // Each part names its frame set and its picture's age when it was sent.
    const std::vector<MultipartPart> withHeaders = multipartPartsWithHeaders(answer.body);
    ASSERT_EQ(withHeaders.size(), parts.size());
    uint64_t before = 0;
    for (const MultipartPart& part : withHeaders) {
        const uint64_t frame = std::stoull(part.headers.at("x-frame-set"));
        // Numbers may be skipped, as in 1, 2, 4, but none comes twice or goes back. A picture is
        // repeated only after a pause without a new one, and here a new one comes every 100 ms.
        EXPECT_GT(frame, before);
        before = frame;
        EXPECT_GE(std::stod(part.headers.at("x-picture-age")), 0.0);
    }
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
        // All the bytes so far are parsed again on each pass, because a part may be split over
        // several reads and counts only once it is whole.
        const size_t parts = multipartParts(parseHttpAnswer(raw).body).size();
        // Gives a time to each part that is new since the last pass. Two parts that arrive in one
        // read get nearly the same time, so a picture sent twice in a row fails the 500 ms bound
        // below.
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
        // HTTP/1.1 requires a Host, and hostHeader() brings its own line end; the last \r\n is the
        // blank line that ends the head.
        ASSERT_TRUE(clients.back()->send("GET /stream HTTP/1.1\r\n" + hostHeader(port()) + "\r\n"));
    }
    // Reads from the streams first, so that stop() meets connections that are already being served
    // and not ones still waiting to be accepted.
    for (auto& client : clients)
        client->receive(300ms, 1);
    // One picture was published and no other follows, so the streams are waiting for news.
    // Stopping has to wake them; otherwise the clients below would not see their connections end.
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
    // An exchange of its own keeps the failed start away from the one that the running server
    // uses.
    PreviewExchange other;
    EXPECT_FALSE(PreviewServer::start(other, taken, error));
    // The last words are the system's own text for the error, and the port named is the one asked
    // for. start() gives back no server and leaves the reason in error.
    EXPECT_EQ(error, "Cannot serve the preview at http://127.0.0.1:" + std::to_string(port()) +
                         "/: Address already in use");
}

TEST_F(PreviewServerTest, OnlyThisMachinesNamesAreAnswered)
{
    const std::string p = std::to_string(port());
    struct Case {
        std::string request;
        int status;
    };
    // A Host that is not served gets 421, whether it is another name, another port or not well
    // formed. A head that breaks HTTP's own rule, with no Host under HTTP/1.1 or with two, gets
    // 400 even if one of the two is right. The wrong port is the served one less 1, except that
    // port 1 takes 2 so as not to ask for port 0.
    for (const Case& c : {
             Case{"GET /state HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n\r\n", 200},
             Case{"GET /state HTTP/1.1\r\nHost: localhost:" + p + "\r\n\r\n", 200},
             Case{"GET /state HTTP/1.1\r\nHost: LocalHost:" + p + "\r\n\r\n", 200},
             Case{"GET /state HTTP/1.1\r\nHost: [::1]:" + p + "\r\n\r\n", 200},
             Case{"GET / HTTP/1.1\r\nhost:127.0.0.1:" + p + "  \r\n\r\n", 200},
             Case{"GET /state HTTP/1.0\r\n\r\n", 200}, // HTTP/1.0 needs none
             // A name another site's page may have made lead here.
             Case{"GET /state HTTP/1.1\r\nHost: evil.example:" + p + "\r\n\r\n", 421},
             Case{"GET /state HTTP/1.0\r\nHost: evil.example:" + p + "\r\n\r\n", 421},
             Case{"GET /snapshot HTTP/1.1\r\nHost: evil.example\r\n\r\n", 421},
             Case{"GET /stream HTTP/1.1\r\nHost: localhost.evil.example:" + p + "\r\n\r\n", 421},
             Case{"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 421}, // port 80, not this one
             Case{"GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port() == 1 ? 2 : port() - 1) + "\r\n\r\n", 421},
             Case{"GET / HTTP/1.1\r\nHost: 10.1.2.3:" + p + "\r\n\r\n", 421},
             Case{"GET / HTTP/1.1\r\nHost: \r\n\r\n", 421},
             Case{"GET / HTTP/1.1\r\nHost: [::1\r\n\r\n", 421},
             Case{"GET /state HTTP/1.1\r\n\r\n", 400}, // HTTP/1.1 without Host
             Case{"GET /state HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nHost: evil.example\r\n\r\n", 400},
         }) {
        // A new connection for each case, because the server closes one after its answer.
        TestConnection client(port());
        ASSERT_TRUE(client.send(c.request));
        HttpAnswer answer = parseHttpAnswer(client.receive(5s));
        EXPECT_EQ(answer.status, c.status) << c.request;
        EXPECT_EQ(answer.headers["cache-control"], "no-store") << c.request;
        EXPECT_EQ(answer.headers["x-content-type-options"], "nosniff") << c.request;
    }
}

TEST_F(PreviewServerTest, ARequestAfterTheFirstOnAConnectionIsNeverAnswered)
{
    // Only a connection's first request passes the gate: the server closes
    // the connection after its answer, so a second one, whatever its Host,
    // goes unanswered.
    TestConnection client(port());
    // Both requests go out in one write, so the second can already lie in the server's buffer
    // while the first is being answered. That is where it would be picked up if the connection
    // were kept.
    ASSERT_TRUE(client.send("GET /state HTTP/1.1\r\n" + hostHeader(port()) +
                            "\r\nGET /snapshot HTTP/1.1\r\nHost: evil.example\r\n\r\n"));
    const std::string raw = client.receive(scaledTimeout(5s));
    EXPECT_EQ(raw.rfind("HTTP/1.1 200", 0), 0u) << raw.substr(0, 200);
    // The search starts at 1 to pass over the status line at position 0, which the line before has
    // checked. Any further status line would be a second answer.
    EXPECT_EQ(raw.find("HTTP/1.1", 1), std::string::npos) << raw.substr(0, 400);
    EXPECT_EQ(parseHttpAnswer(raw).headers["connection"], "close");
    EXPECT_TRUE(client.closed());
}

TEST(PreviewServerIpv6Test, TheIpv6LoopbackIsAnsweredByItsNames)
{
    PreviewExchange exchange;
    PreviewAddress address;
    address.address = "::1";
    address.ipv6 = true;
    address.port = 0;
    std::string error;
    const std::unique_ptr<PreviewServer> server = PreviewServer::start(exchange, address, error);
    // A machine without ::1 cannot bind the address; that says nothing about the server, so the
    // test is skipped with the reason given.
    if (!server)
        GTEST_SKIP() << "no IPv6 loopback here: " << error;
    const std::string p = std::to_string(server->address().port);
    struct Case {
        std::string host;
        int status;
    };
    // The address written out in full is the same as ::1 and is accepted, so the value is compared
    // as an address and not as text. The neighbour ::2 is refused.
    for (const Case& c : {Case{"[::1]:" + p, 200}, Case{"[0:0:0:0:0:0:0:1]:" + p, 200}, Case{"localhost:" + p, 200},
                          Case{"evil.example:" + p, 421}, Case{"[::2]:" + p, 421}}) {
        TestConnection client(server->address().port, TestConnection::Options{true, 0, ""});
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(client.send("GET /state HTTP/1.1\r\nHost: " + c.host + "\r\n\r\n"));
        EXPECT_EQ(parseHttpAnswer(client.receive(5s)).status, c.status) << c.host;
    }
}

TEST_F(PreviewServerTest, RequestsThatTheLibraryWouldRefuseAreRefusedWithTheHeadersOfEveryAnswer)
{
    const std::string host = hostHeader(port());
    // Built from a count and a character, because a NUL inside a literal would end the string
    // there when it is turned into a std::string.
    const std::string nul(1, '\0');
    struct Case {
        const char* what;
        std::string request;
        int status;
    };
    // The order of the checks shows here. A POST without a body gets 405 elsewhere, yet with one
    // it gets 413, so the body is judged before the method. The NUL in a request line that has not
    // ended is refused at once, with no wait for the rest.
    for (const Case& c : {
             Case{"a 1 MB request line", "GET /" + std::string(1 << 20, 'a') + " HTTP/1.1\r\n" + host + "\r\n", 414},
             Case{"a 64 kB header", "GET / HTTP/1.1\r\n" + host + "X-Big: " + std::string(64 * 1024, 'b') + "\r\n\r\n", 431},
             Case{"HTTP/2.0", "GET / HTTP/2.0\r\n" + host + "\r\n", 505},
             Case{"HTTP/0.9", "GET /\r\n\r\n", 400},
             Case{"no path", "GET http://evil.example/ HTTP/1.1\r\n" + host + "\r\n", 400},
             Case{"a NUL in the path", "GET /state" + nul + "/x HTTP/1.1\r\n" + host + "\r\n", 400},
             Case{"a NUL after the path", "GET /state HTTP/1.0" + nul + "\r\n\r\n", 400},
             Case{"a NUL in a header", "GET /state HTTP/1.1\r\nX-A: b" + nul + "c\r\n" + host + "\r\n", 400},
             Case{"a NUL before the line has ended", "GET /st" + nul, 400},
             Case{"a header line without a colon", "GET / HTTP/1.1\r\n" + host + "NoColon\r\n\r\n", 400},
             Case{"a folded header line", "GET / HTTP/1.1\r\n" + host + "X-A: b\r\n c\r\n\r\n", 400},
             Case{"a body", "POST /state HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\nhello", 413},
             Case{"a chunked body", "POST / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 413},
             Case{"two spaces", "GET  / HTTP/1.1\r\n" + host + "\r\n", 400},
         }) {
        TestConnection client(port());
        client.send(c.request); // the server may stop reading before it has all
        HttpAnswer answer = parseHttpAnswer(client.receive(5s));
        EXPECT_EQ(answer.status, c.status) << c.what;
        EXPECT_EQ(answer.headers["cache-control"], "no-store") << c.what;
        EXPECT_EQ(answer.headers["x-content-type-options"], "nosniff") << c.what;
        EXPECT_TRUE(client.closed()) << c.what;
    }
    // After all these refusals an ordinary request is still answered, so none of them has left the
    // server stuck.
    EXPECT_EQ(httpRequest(port(), "GET", "/state").status, 200);
}

TEST_F(PreviewServerTest, PicturesAndFiguresAreForThisServersPageAlone)
{
    exchange_.publishPicture(picture(1));
    for (const char* path : {"/state", "/snapshot", "/sensor/0.jpg"}) {
        HttpAnswer answer = httpRequest(port(), "GET", path);
        EXPECT_EQ(answer.status, 200) << path;
        // This header has the browser withhold the answer from a page of another origin, even
        // where it is embedded as an image, which needs no permission from the server otherwise.
        EXPECT_EQ(answer.headers["cross-origin-resource-policy"], "same-origin") << path;
    }
    TestConnection client(port());
    ASSERT_TRUE(client.send("GET /stream HTTP/1.0\r\n\r\n"));
    // The first read may end with just part of the head. The second gathers what follows, so that
    // the headers are there to be parsed.
    std::string raw = client.receive(scaledTimeout(3s), 1);
    raw += client.receive(500ms);
    HttpAnswer stream = parseHttpAnswer(raw);
    EXPECT_EQ(stream.status, 200);
    EXPECT_EQ(stream.headers["cross-origin-resource-policy"], "same-origin");
}

// A noise picture that hardly compresses, about `bytes` long as a JPEG.
PreviewImage noisePicture(int width, int height)
{
    // Random pixels leave JPEG no pattern to use, so the length depends mainly on the width and
    // height and changes little from run to run.
    cv::Mat noise(height, width, CV_8UC3);
    cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(255));
    PreviewImage made;
    cv::imencode(".jpg", noise, made.jpeg, {cv::IMWRITE_JPEG_QUALITY, 90});
    made.width = width;
    made.height = height;
    return made;
}

// Publishes a picture every `every` from frame set `first` on, and keeps
// when each was published.
class Publisher {
public:
    // The picture and the interval are copied into the thread, but the exchange is held by
    // reference and has to outlive this object. The tests pass the fixture's exchange, which does.
    Publisher(PreviewExchange& exchange, PreviewImage panorama, std::chrono::milliseconds every, uint64_t first = 1)
        : thread_([this, &exchange, panorama, every, first] {
              for (uint64_t frame = first; running_; ++frame) {
                  auto made = std::make_shared<PreviewPicture>();
                  made->frameSet = frame;
                  made->readAt = PreviewExchange::Clock::now();
                  made->panorama = panorama;
                  {
                      // The time is noted before the picture is published, so a viewer that has
                      // received a frame set finds its entry. The lock ends before publishPicture,
                      // so it is not held during a call into the exchange.
                      const std::lock_guard<std::mutex> lock(mutex_);
                      publishedAt_[frame] = made->readAt;
                  }
                  exchange.publishPicture(made);
                  std::this_thread::sleep_for(every);
              }
          })
    {
    }
    ~Publisher()
    {
        // The flag is cleared before the join, or the loop would not end. The wait lasts up to
        // about one interval, as the thread may be asleep.
        running_ = false;
        thread_.join();
    }
    std::optional<PreviewExchange::Clock::time_point> publishedAt(uint64_t frame) const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Gives nothing for a frame set that was not published, which lets the caller tell a wrong
        // number from an old picture.
        const auto at = publishedAt_.find(frame);
        if (at == publishedAt_.end())
            return std::nullopt;
        return at->second;
    }

private:
    std::atomic<bool> running_{true};
    mutable std::mutex mutex_;
    std::map<uint64_t, PreviewExchange::Clock::time_point> publishedAt_;
    // Declared last on purpose of order: the thread starts in the constructor's initializer list
    // and uses the members above, which have to be built by then.
    std::thread thread_;
};

TEST_F(PreviewServerTest, AViewerOfSixteenKilobytesASecondKeepsGettingTheNewestPicture)
{
    // Parts of about 8 kB: half a second each at this rate.
    const PreviewImage panorama = noisePicture(80, 60);
    // The bounds keep the arithmetic of the test true: at 16 kB a second, 4000 bytes take a
    // quarter of a second and 12000 three quarters, both well below the 2 s allowed for a
    // picture's age.
    ASSERT_GT(panorama.jpeg.size(), 4000u);
    ASSERT_LT(panorama.jpeg.size(), 12000u);
    // Twenty pictures a second are published and about two get through. If the server queued them
    // all, the age would grow with every part; it stays small only if pictures that were overtaken
    // are left out.
    const Publisher publisher(exchange_, panorama, 50ms);
    // A slow link holds little in the client's own buffer: what it has not
    // taken waits at the server.
    TestConnection viewer(port(), TestConnection::Options{false, 4096, ""});
    ASSERT_TRUE(viewer.send("GET /stream HTTP/1.0\r\n\r\n"));
    std::string raw;
    size_t judged = 0;
    int parts = 0;
    const auto end = std::chrono::steady_clock::now() + 8s;
    while (std::chrono::steady_clock::now() < end && !viewer.closed()) {
        // 1600 bytes every tenth of a second: 16 kB a second.
        const auto tick = std::chrono::steady_clock::now();
        raw += viewer.receiveAtMost(1600, 100ms);
        std::this_thread::sleep_until(tick + 100ms);
        // Parsed anew from the start on each pass, while judged remembers how many parts were
        // checked before. A part is therefore measured in the pass in which it became whole, close
        // to its arrival, and not again later when it would look older.
        const HttpAnswer answer = parseHttpAnswer(raw);
        const std::vector<MultipartPart> received = multipartPartsWithHeaders(answer.body);
        const auto now = PreviewExchange::Clock::now();
        for (; judged < received.size(); ++judged) {
            const uint64_t frame = std::stoull(received[judged].headers.at("x-frame-set"));
            const std::optional<PreviewExchange::Clock::time_point> published = publisher.publishedAt(frame);
            ASSERT_TRUE(published) << frame;
            // The picture's age once all of it has come.
            EXPECT_LE(now - *published, scaledTimeout(2s))
                << "part " << judged << ", frame set " << frame << ": "
                << std::chrono::duration<double>(now - *published).count() << " s old when it had come";
            EXPECT_LE(std::stod(received[judged].headers.at("x-picture-age")), 2.0);
            ++parts;
        }
    }
    EXPECT_FALSE(viewer.closed()) << "a client that reads was dropped";
    // Eight seconds at 16 kB a second are 128 kB, or some 16 parts of 8 kB. Four is a low bar that
    // a busy machine can still reach.
    EXPECT_GE(parts, 4) << raw.size() << " bytes came";
}

TEST_F(PreviewServerTest, ThirtyTwoStreamsAndThirtyTwoSlowHeadsLeaveTheFiguresAndThePageAnswered)
{
    const Publisher publisher(exchange_, jpegImage(640, 180, 40), 100ms);
    // From several addresses of this machine: no address has a budget of
    // its own.
    const auto source = [](int i) { return "127.0.0." + std::to_string(2 + i % 8); };
    std::vector<std::unique_ptr<TestConnection>> streams;
    for (int i = 0; i < 32; ++i) {
        streams.push_back(std::make_unique<TestConnection>(port(), TestConnection::Options{false, 0, source(i)}));
        ASSERT_TRUE(streams.back()->send("GET /stream HTTP/1.0\r\n\r\n"));
    }
    const auto until = std::chrono::steady_clock::now() + scaledTimeout(10s);
    while (exchange_.viewers() < 32 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    // All the streams have to be in place before the slow heads begin; the checks that follow are
    // about both loads together.
    ASSERT_EQ(exchange_.viewers(), 32);

    // Heads a byte about every two seconds, started again when the server
    // ends one.
    std::atomic<bool> attacking{true};
    std::thread slowloris([&] {
        // The head has no blank line at its end, and once it is used up the letter x is sent on
        // and on, so the request does not become complete however long it lasts.
        const std::string head = "GET /state HTTP/1.1\r\n" + hostHeader(port()) + "X-Slow: ";
        std::vector<std::unique_ptr<TestConnection>> slow;
        std::vector<size_t> sent(32, 0);
        for (int i = 0; i < 32; ++i)
            slow.push_back(std::make_unique<TestConnection>(port(), TestConnection::Options{false, 0, source(i + 3)}));
        while (attacking) {
            for (size_t i = 0; i < slow.size() && attacking; ++i) {
                // A connection that was closed or cannot be written to is replaced by a new one
                // that begins the head again from its first byte, so the load stays at 32
                // connections.
                if (slow[i]->closed() || !slow[i]->send(std::string(1, sent[i] < head.size() ? head[sent[i]] : 'x'))) {
                    slow[i] = std::make_unique<TestConnection>(port(), TestConnection::Options{false, 0, source(int(i))});
                    sent[i] = 0;
                    continue;
                }
                ++sent[i];
                slow[i]->receive(1ms); // sees a refusal's close
                // Spreads one round over all the connections: 2000 / 32 is 62 ms in whole
                // milliseconds, so each of them gets its next byte after about two seconds.
                std::this_thread::sleep_for(2000ms / 32);
            }
        }
    });
    std::this_thread::sleep_for(500ms);
    // Over more than a head's deadline, so that some are ended and begun again.
    for (int round = 0; round < 4; ++round) {
        // EXPECT and not ASSERT until the thread is joined: an early return would destroy a
        // joinable std::thread and end the program.
        EXPECT_EQ(httpRequest(port(), "GET", "/state", scaledTimeout(1s)).status, 200) << "round " << round;
        EXPECT_EQ(httpRequest(port(), "GET", "/", scaledTimeout(1s)).status, 200) << "round " << round;
        std::this_thread::sleep_for(1500ms);
    }
    attacking = false;
    slowloris.join();
    EXPECT_EQ(exchange_.viewers(), 32); // the streams stayed
}

class LimitedPreviewServerTest : public PreviewServerTest {
protected:
    // Replaces the base class's SetUp instead of adding to it, so a single server is started, with
    // the small limits.
    void SetUp() override { startServer(limits(2)); }

    static PreviewServer::Limits limits(unsigned headSeconds)
    {
        PreviewServer::Limits limits;
        // Streams and other requests have separate budgets, here 2 and 4, so a test can fill one
        // and look at the other. The head's deadline is a parameter because the test with idle
        // connections needs a longer one.
        limits.streams = 2;
        limits.requests = 4;
        limits.headSeconds = headSeconds;
        limits.idleSeconds = 2;
        return limits;
    }
};

// The idle connections must outlive the wait for the server to take them
// in, which an emulator makes longer: the head's deadline grows with it.
class IdleLimitedPreviewServerTest : public LimitedPreviewServerTest {
protected:
    void SetUp() override
    {
        // The limit is a whole number of seconds, so the scaled time is cut down to one. Without
        // scaling it stays at 4 s, longer than the 1 s that the test waits before its fifth
        // connection.
        const auto head = std::chrono::duration_cast<std::chrono::seconds>(scaledTimeout(std::chrono::seconds(4)));
        startServer(limits(static_cast<unsigned>(head.count())));
    }
};

TEST_F(IdleLimitedPreviewServerTest, ConnectionsBeyondTheBudgetAreRefusedAtOnce)
{
    std::vector<std::unique_ptr<TestConnection>> idle;
    for (int i = 0; i < 4; ++i) {
        // These send nothing, yet each takes one of the four places for requests from the moment
        // it is accepted, until its head's deadline ends it.
        idle.push_back(std::make_unique<TestConnection>(port()));
        ASSERT_TRUE(idle.back()->connected());
    }
    // Taken in by the server before the next one comes, on a busy machine too.
    std::this_thread::sleep_for(scaledTimeout(1s));
    TestConnection beyond(port());
    // The result is not checked, since the server may refuse and close before it has read the
    // request.
    beyond.send("GET /state HTTP/1.0\r\n\r\n");
    HttpAnswer answer = parseHttpAnswer(beyond.receive(3s));
    EXPECT_EQ(answer.status, 503);
    EXPECT_EQ(answer.headers["cache-control"], "no-store");
    EXPECT_EQ(answer.headers["retry-after"], "1");
    // The idle ones are answered 408 at their head's deadline, and the
    // server answers again.
    for (auto& connection : idle) {
        answer = parseHttpAnswer(connection->receive(scaledTimeout(10s)));
        EXPECT_EQ(answer.status, 408);
        EXPECT_EQ(answer.headers["x-content-type-options"], "nosniff");
        EXPECT_TRUE(connection->closed());
    }
    // Asked repeatedly, because a client can see its connection close slightly before the server
    // has given the place back, and a single request might still get 503.
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + scaledTimeout(5s);
    while (status != 200 && std::chrono::steady_clock::now() < until) {
        status = httpRequest(port(), "GET", "/state").status;
        if (status != 200)
            std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(status, 200);
}

TEST_F(LimitedPreviewServerTest, AHeadThatComesAByteAtATimeEndsAtItsDeadline)
{
    TestConnection slow(port());
    const std::string request = "GET /state HTTP/1.1\r\n" + hostHeader(port()) + "\r\n";
    const auto start = std::chrono::steady_clock::now();
    std::string received;
    // One byte every 300 ms makes about 7 bytes in the 2 s allowed, far from the more than 40 of
    // the whole request. If each byte began the deadline again, the request would come whole and
    // get 200 instead of 408.
    for (size_t i = 0; i < request.size() && !slow.closed(); ++i) {
        if (!slow.send(request.substr(i, 1)))
            break;
        // This read sets the pace and also notices the refusal, which can come between two bytes.
        // What it returns is kept, as it may be the start of the answer.
        received += slow.receive(300ms);
        if (!received.empty())
            break;
    }
    received += slow.receive(scaledTimeout(5s));
    HttpAnswer answer = parseHttpAnswer(received);
    EXPECT_EQ(answer.status, 408);
    EXPECT_EQ(answer.headers["cache-control"], "no-store");
    EXPECT_TRUE(slow.closed());
    // Not before its deadline (2 s), and the request never came whole.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2s);
}

TEST_F(LimitedPreviewServerTest, StreamsBeyondTheirBudgetAreRefusedAndLeaveTheOtherRequestsTheirs)
{
    exchange_.publishPicture(picture(1));
    std::vector<std::unique_ptr<TestConnection>> streams;
    for (int i = 0; i < 2; ++i) {
        streams.push_back(std::make_unique<TestConnection>(port()));
        ASSERT_TRUE(streams.back()->send("GET /stream HTTP/1.0\r\n\r\n"));
        // Waits for the answer's start before going on, so both streams hold their places when the
        // third one asks.
        EXPECT_EQ(parseHttpAnswer(streams.back()->receive(scaledTimeout(3s), 200)).status, 200);
    }
    TestConnection third(port());
    ASSERT_TRUE(third.send("GET /stream HTTP/1.0\r\n\r\n"));
    HttpAnswer refused = parseHttpAnswer(third.receive(scaledTimeout(3s)));
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.headers["cache-control"], "no-store");
    // All four places of the other requests are free for them.
    std::vector<std::unique_ptr<TestConnection>> others;
    for (int i = 0; i < 4; ++i) {
        others.push_back(std::make_unique<TestConnection>(port()));
        // All four requests are sent before any answer is read, so they can be under way together.
        // If the refused stream or the two open ones used up places of this budget, one of the
        // four could get 503.
        ASSERT_TRUE(others.back()->send("GET /state HTTP/1.0\r\n\r\n"));
    }
    for (auto& other : others)
        EXPECT_EQ(parseHttpAnswer(other->receive(scaledTimeout(3s))).status, 200);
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
            // The noise is encoded once and reused for each frame set; encoding an image of this
            // size every 20 ms would slow the publishing that has to fill the buffers.
            made->panorama = large;
            exchange_.publishPicture(made);
            std::this_thread::sleep_for(20ms);
        }
    });
    {
        TestConnection sleeper(port());
        ASSERT_TRUE(sleeper.send("GET /stream HTTP/1.1\r\n" + hostHeader(port()) + "\r\n"));
        // Its socket buffers fill, and it is dropped after the idle time.
        const auto until = std::chrono::steady_clock::now() + 20s;
        // First waits until the stream is counted. Without this the next loop could find no viewer
        // yet, end at once, and the test would pass before the client was even connected.
        while (exchange_.viewers() == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(50ms);
        while (exchange_.viewers() > 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(100ms);
        EXPECT_EQ(exchange_.viewers(), 0);
    }
    // Publishing goes on until the viewer has gone, since it takes a steady flow of pictures to
    // leave the server with data that it cannot send.
    publishing = false;
    worker.join();
}

} // namespace
