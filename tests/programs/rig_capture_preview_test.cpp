// rig_capture --preview against the stand-in: the server while recording,
// its refusals, hostile clients, and a start that cannot bind.
#include <csignal>
#include <filesystem>
#include <sched.h>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "capture_support.h"
#include "http_client.h"
#include "program_fixture.h"
#include "test_recording.h"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Runs the capture program as a child process, talks HTTP to its preview while it records, then
// checks exit status, messages and files. The usual path is a start on port 0, portOf to learn the
// port from standard error, requests, and expectCleanStop, which compares the announced count with
// the working directory. That comparison covers the whole directory, so tests that loop over cases
// empty it before each start. Tests that need a picture go through firstSnapshot and skip when it
// fails on a machine without an idle processor. Refused starts run to their own end, without a
// signal.
constexpr const char kPreviewLine[] = "Preview at http://127.0.0.1:";

// A snapshot once the preview has one (503 until then), or the last answer.
HttpAnswer firstSnapshot(uint16_t port, std::chrono::milliseconds within);

// portOf comes before expectCleanStop in a test: it waits for frame set 2, and the stop asserts
// that at least 2 were captured. A signal sent earlier could end a healthy capture with too few.
class CapturePreviewTest : public ProgramTest {
protected:
    // A capture of the two-sensor stand-in at 10 frame sets a second.
    Launch previewCapture(std::vector<std::string> args)
    {
        Launch capture = launch(RIG_CAPTURE, std::move(args),
                                {{"MORVEX_SIM_RIGS", rigFile("mono", kMonoRigTwoSensors)}, {"MORVEX_SIM_FPS", "10"}});
        capture.timeout = std::chrono::minutes(3);
        return capture;
    }

    // The port of "Preview at http://127.0.0.1:PORT/", once it is said.
    static uint16_t portOf(RunningProgram& program)
    {
        // EXPECT, as ASSERT cannot be used in a function that returns a value; a timeout is
        // recorded and the search below still runs. The newline in the awaited text keeps
        // "Captured frame: 20" from matching.
        EXPECT_TRUE(program.waitForErr("Captured frame: 2\n")) << program.err();
        // One copy for both the search and the cut, since the program is still running and may add
        // to its output between two calls.
        const std::string err = program.err();
        const size_t at = err.find(kPreviewLine);
        // 0 stands for "no preview line", which the callers assert against; a served port is not
        // 0, even when the option asked for 0 and the kernel chose.
        if (at == std::string::npos)
            return 0;
        // sizeof counts the terminating null, so 1 is taken off to land on the first digit. stoul
        // stops at the slash: "40123/" gives 40123.
        return static_cast<uint16_t>(std::stoul(err.substr(at + sizeof kPreviewLine - 1)));
    }

    // Stops the capture as Ctrl-C does: every frame set written, none missed.
    void expectCleanStop(RunningProgram& program, const std::string& context)
    {
        program.sendSignal(SIGINT);
        const ProgramEnd end = program.wait();
        // A failed ASSERT leaves this helper alone, not the test that called it: the caller goes
        // on with its next statement.
        ASSERT_TRUE(end.exited(0)) << context << "\n" << end.describe();
        const int frames = capturedFrameSets(end.err);
        ASSERT_GE(frames, 2) << context;
        // Every line but the per-frame ones, so that a failure says where
        // frame sets were missed.
        std::string said;
        // rfind with position 0 can match only at the start of the line, so it is a prefix test
        // that does not search the rest.
        for (const std::string& line : linesOf(end.err))
            if (line.rfind("Writing ", 0) != 0 && line.rfind("Captured frame: ", 0) != 0)
                said += line + "\n";
        // The summary has to be the last line, so a message printed after it fails the test as
        // well as a missed frame set.
        EXPECT_EQ(linesOf(end.err).back(), "Captured " + std::to_string(frames) + " frame sets, 0 missed")
            << context << "\n" << said;
        // rawFramesIn has one entry for a frame set, holding the sensors found for it, so 13 frame
        // sets of two sensors count as 13 here, not as 26 files.
        EXPECT_EQ(rawFramesIn(work.path()).size(), static_cast<size_t>(frames)) << context;
        EXPECT_TRUE(otherFilesIn(work.path()).empty()) << context;
    }
};

// Resident memory of a process in kB, from /proc.
long residentKb(pid_t pid)
{
    // The file does not open once the process is gone; the loop then reads nothing and the result
    // is -1.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // "VmRSS:" is 6 characters long. stol skips the blanks after it and stops at the unit, so
        // "VmRSS:   51234 kB" gives 51234.
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

TEST_F(CapturePreviewTest, ServesThePageAndTheFiguresWhileRecording)
{
    SKIP_UNLESS_REAL_KERNEL();
    RunningProgram program(previewCapture({"--preview=127.0.0.1:0"}));
    const uint16_t port = portOf(program);
    ASSERT_NE(port, 0) << program.err();
    // The URL is the first line, before the rig is opened.
    EXPECT_EQ(program.err().find(kPreviewLine), 0u) << program.err();

    const HttpAnswer page = httpRequest(port, "GET", "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("fetch(\"/stream\""), std::string::npos);

    // The figures of a frame set are published once it is handed to the
    // writers, after its line: the next frame set's line comes after them.
    ASSERT_TRUE(program.waitForErr("Captured frame: 13\n")) << program.err();
    const HttpAnswer state = httpRequest(port, "GET", "/state");
    ASSERT_EQ(state.status, 200);
    const Json figures = Json::parse(state.body);
    for (const char* key : {"frame_sets", "missed", "last_gap", "rate_fps", "queue_bytes", "queue_bound_bytes",
                            "disk_free_bytes", "seconds_left", "preview_frame", "preview_age_s", "preview_fps",
                            "viewers", "blender"})
        EXPECT_TRUE(figures.contains(key)) << key;
    // The line of frame set 13 proves that the figures of 12 are out. The count may already be
    // higher, as recording goes on during the request, hence no exact number.
    EXPECT_GE(figures["frame_sets"].get<int>(), 12);
    EXPECT_EQ(figures["missed"], 0);
    EXPECT_TRUE(figures["last_gap"].is_null());
    // About 10 a second, as the stand-in was told.
    EXPECT_GT(figures["rate_fps"].get<double>(), 5.0);
    EXPECT_LT(figures["rate_fps"].get<double>(), 15.0);
    EXPECT_GT(figures["queue_bound_bytes"].get<uint64_t>(), 0u);
    EXPECT_GT(figures["disk_free_bytes"].get<uint64_t>(), 0u);
    EXPECT_GT(figures["seconds_left"].get<double>(), 0.0);
    // How far the capture is from its free-space limit, the default 1 GiB:
    // what it may still write, with what is queued counted.
    EXPECT_EQ(figures["min_free_bytes"], uint64_t{1} << 30);
    // Asserted first, because get on a null value would throw in the next check instead of failing
    // with the state's text.
    ASSERT_TRUE(figures["bytes_before_min_free"].is_number()) << state.body;
    // Written as a sum, since the unsigned difference would wrap with less than 1 GiB free. With
    // 10 GiB free, at most 9 GiB may be reported here.
    EXPECT_LE(figures["bytes_before_min_free"].get<uint64_t>() + (uint64_t{1} << 30),
              figures["disk_free_bytes"].get<uint64_t>());
    EXPECT_EQ(figures["sensors"], 2);
    // The requests for the page and the figures do not make their sender a viewer.
    EXPECT_EQ(figures["viewers"], 0);

    // The rig's sensors are 0 and 1, so 2 is the first index past the end. device_info does exist
    // in the working directory, and its 404 shows that the server does not hand out the
    // recording's files. An encoded null makes the path itself bad, so it gets 400 rather than
    // 404.
    for (const auto& [path, status] : std::vector<std::pair<std::string, int>>{
             {"/sensor/2.jpg", 404}, {"/favicon.ico", 404}, {"/%00", 400}, {"/device_info", 404}}) {
        EXPECT_EQ(httpRequest(port, "GET", path).status, status) << path;
    }
    EXPECT_EQ(httpRequest(port, "POST", "/state").status, 405);
    expectCleanStop(program, "after the page and the figures");
}

// Bytes that are no picture decode to an empty Mat, whose size 0 x 0 fails the comparison with the
// expected size.
cv::Size jpegSize(const std::string& bytes)
{
    return cv::imdecode(std::vector<unsigned char>(bytes.begin(), bytes.end()), cv::IMREAD_COLOR).size();
}

TEST_F(CapturePreviewTest, ThePicturesOfTheRigWhileRecording)
{
    SKIP_UNLESS_REAL_KERNEL();
    // The stand-in's default rig: five colour sensors of 752 x 480.
    Launch defaultRig = launch(RIG_CAPTURE, {"--preview=127.0.0.1:0"}, {{"MORVEX_SIM_FPS", "10"}});
    // Longer than the main waits below, before scaling: up to 60 s for the first snapshot and five
    // sensor pictures at up to 20 s make 160 s, against 180 s here.
    defaultRig.timeout = std::chrono::minutes(3);
    RunningProgram program(defaultRig);
    const uint16_t port = portOf(program);
    ASSERT_NE(port, 0) << program.err();

    // The first picture: a preview at a low priority may take a while
    // on a busy machine, and until then /snapshot says 503.
    const HttpAnswer snapshot = firstSnapshot(port, scaledTimeout(60s));
    // Both conditions are needed: a snapshot missing although a processor was idle is a real
    // failure and has to reach the assertion below.
    if (snapshot.status != 200 && noProcessorIdle())
        GTEST_SKIP() << "no processor of this machine was idle, and the preview runs only on idle ones";
    ASSERT_EQ(snapshot.status, 200) << snapshot.body;
    EXPECT_EQ(snapshot.headers.at("content-type"), "image/jpeg");
    // Asked for after the snapshot, when a panorama exists whose size can be reported; that size
    // is then the measure for the snapshot and for the parts of the stream.
    const Json state = Json::parse(httpRequest(port, "GET", "/state").body);
    ASSERT_TRUE(state["panorama"].is_object()) << state.dump();
    const cv::Size panorama(state["panorama"]["width"].get<int>(), state["panorama"]["height"].get<int>());
    EXPECT_EQ(jpegSize(snapshot.body), panorama);
    EXPECT_LE(panorama.width, 1920);
    EXPECT_GT(panorama.width, panorama.height);
    // null while the preview works. A preview that cannot develop its panorama puts a message here
    // instead, which the memory bound test waits for.
    EXPECT_TRUE(state["blender"].is_null());
    ASSERT_EQ(state["sensors"], 5);
    for (int k = 0; k < 5; ++k) {
        const HttpAnswer sensor = httpRequest(port, "GET", "/sensor/" + std::to_string(k) + ".jpg", scaledTimeout(20s));
        ASSERT_EQ(sensor.status, 200) << k;
        EXPECT_EQ(jpegSize(sensor.body), cv::Size(752, 480)) << "sensor " << k;
    }

    TestConnection viewer(port);
    // HTTP/1.0 has no chunked coding, so the body arrives without chunk sizes between the picture
    // bytes and can be split into its parts directly. It also needs no Host header.
    ASSERT_TRUE(viewer.send("GET /stream HTTP/1.0\r\n\r\n"));
    // The stream has no end of its own while the capture runs, so the reading is limited by time.
    // At least 3 pictures in 2 s is well under the device's 10 frame sets a second.
    const HttpAnswer stream = parseHttpAnswer(viewer.receive(scaledTimeout(2s)));
    EXPECT_EQ(stream.status, 200);
    const std::vector<std::string> parts = multipartParts(stream.body);
    EXPECT_GE(parts.size(), 3u);
    for (const std::string& part : parts)
        EXPECT_EQ(jpegSize(part), panorama);
    // The viewer is still in scope, so the capture is stopped with its stream connection open.
    expectCleanStop(program, "after the pictures");
}

TEST_F(CapturePreviewTest, EachStopSignalEndsTheCaptureWithViewersConnected)
{
    SKIP_UNLESS_REAL_KERNEL();
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // Frame sets left by the signal before would be counted with those of this run.
        emptyWorkingDirectory();
        RunningProgram program(previewCapture({"--preview=127.0.0.1:0"}));
        const uint16_t port = portOf(program);
        ASSERT_NE(port, 0) << program.err();
        std::vector<std::unique_ptr<TestConnection>> viewers;
        for (int i = 0; i < 3; ++i) {
            viewers.push_back(std::make_unique<TestConnection>(port));
            viewers.back()->send("GET /stream HTTP/1.1\r\n" + hostHeader(port) + "\r\n");
        }
        // Gives the server time to accept the three connections and start their streams; a signal
        // sent at once could arrive before there is a viewer to disconnect.
        std::this_thread::sleep_for(300ms);
        program.sendSignal(signal);
        const ProgramEnd end = program.wait();
        ASSERT_TRUE(end.exited(0)) << "signal " << signal << "\n" << end.describe();
        const int frames = capturedFrameSets(end.err);
        EXPECT_EQ(linesOf(end.err).back(), "Captured " + std::to_string(frames) + " frame sets, 0 missed");
        EXPECT_EQ(rawFramesIn(work.path()).size(), static_cast<size_t>(frames));
        // Bytes sent before the exit may still be waiting in the socket, and the end of the
        // connection shows only behind them. The receive drains them before closed is asked.
        for (auto& viewer : viewers) {
            viewer->receive(scaledTimeout(5s));
            EXPECT_TRUE(viewer->closed()) << "signal " << signal;
        }
    }
}

// A socket of the test listening at 127.0.0.1 on a port of its own.
class TakenPort {
public:
    // The port stays 0 in the zeroed address, so the kernel picks a free one at bind, and
    // getsockname writes it back into the same structure. If a step fails, port_ keeps 0, which
    // the test asserts against.
    TakenPort()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(fd_, 1) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
    }
    // The port is taken until here, so the object has to outlive the runs that are to find it in
    // use.
    ~TakenPort() { ::close(fd_); }
    uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

TEST_F(CapturePreviewTest, AnAddressThatCannotBeBoundEndsTheStartWithOneLine)
{
    TakenPort taken;
    ASSERT_NE(taken.port(), 0);
    const std::string port = std::to_string(taken.port());
    struct Case {
        std::string value;
        std::string line;
    };
    // The first two cases name the same address, as a port alone means 127.0.0.1. The third asks
    // for port 0, so it can fail only for its address.
    for (const Case& c : {Case{port, "Cannot serve the preview at http://127.0.0.1:" + port + "/: Address already in use"},
                          Case{"127.0.0.1:" + port,
                               "Cannot serve the preview at http://127.0.0.1:" + port + "/: Address already in use"},
                          // An address of no interface of this machine.
                          Case{"192.0.2.1:0", "Cannot serve the preview at http://192.0.2.1:0/: Cannot assign requested address"}}) {
        emptyWorkingDirectory();
        const ProgramEnd end = runProgram(previewCapture({"--preview=" + c.value}));
        EXPECT_TRUE(end.exited(1)) << c.value << "\n" << end.describe();
        // Compares the whole of standard error, so a further line, such as the device list, would
        // fail the test too.
        EXPECT_EQ(linesOf(end.err), std::vector<std::string>{c.line}) << c.value;
        // Before the rig was opened: nothing written.
        EXPECT_FALSE(std::filesystem::exists(work.path() / "device_info")) << c.value;
        EXPECT_EQ(countOf(traceOperations(), "kyvraOpenDevice"), 0) << c.value;
    }
}

TEST_F(CapturePreviewTest, AWrongMemoryBoundOfThePreviewEndsTheStartWithOneLine)
{
    // The bounds belong to the range: 63 and 1048577 are the nearest values outside 64 to 1048576.
    // "12x" starts with digits but is refused as a whole, not read as 12.
    for (const std::string value : {"abc", "63", "1048577", "-1", "12x"}) {
        emptyWorkingDirectory();
        Launch capture = previewCapture({"--preview=127.0.0.1:0"});
        capture.env["RIG_PREVIEW_MB"] = value;
        const ProgramEnd end = runProgram(capture);
        EXPECT_TRUE(end.exited(1)) << value << "\n" << end.describe();
        EXPECT_EQ(linesOf(end.err), std::vector<std::string>{"RIG_PREVIEW_MB=" + value +
                                                             " is not a whole number from 64 to 1048576"})
            << value;
        EXPECT_FALSE(std::filesystem::exists(work.path() / "device_info")) << value;
    }
}

TEST_F(CapturePreviewTest, UsageErrorsEndTheStartWithOneLine)
{
    struct Case {
        std::vector<std::string> args;
        const char* line;
    };
    // 99999 is above the highest port, and "host" is refused without a name lookup. In the last
    // case the first option is good and the second is not: a repeated option is still checked, and
    // one bad value ends the start.
    for (const Case& c : {
             Case{{"--preview=99999"}, "--preview takes [ADDRESS:]PORT with a PORT from 0 to 65535, not \"99999\" "
                                       "(rig_capture --help tells the usage)"},
             Case{{"--preview=host:80"}, "--preview: \"host\" is neither localhost nor a numeric IPv4 address (an "
                                         "IPv6 one goes in brackets) (rig_capture --help tells the usage)"},
             Case{{"--bogus"}, "Unknown option --bogus (rig_capture --help tells the usage)"},
             Case{{"--preview=0", "--preview=1:x"}, "--preview takes [ADDRESS:]PORT with a PORT from 0 to 65535, "
                                                    "not \"1:x\" (rig_capture --help tells the usage)"},
         }) {
        emptyWorkingDirectory();
        const ProgramEnd end = runProgram(previewCapture(c.args));
        EXPECT_TRUE(end.exited(1)) << end.describe();
        EXPECT_EQ(linesOf(end.err), std::vector<std::string>{c.line});
        EXPECT_FALSE(std::filesystem::exists(work.path() / "device_info"));
    }
}

TEST_F(CapturePreviewTest, AnAbbreviationAndTheEndOfOptionsAreTaken)
{
    SKIP_UNLESS_REAL_KERNEL();
    // "--prev=0" is --preview=0; after "--" the device index, as atoi reads it.
    RunningProgram program(previewCapture({"--prev=0", "--", "0"}));
    // The port is not used further; that it is not 0 shows that the shortened option was taken as
    // --preview.
    ASSERT_NE(portOf(program), 0) << program.err();
    expectCleanStop(program, "--prev=0 -- 0");
}

TEST_F(CapturePreviewTest, LocalhostIsThisMachinesLoopbackAddress)
{
    SKIP_UNLESS_REAL_KERNEL();
    RunningProgram program(previewCapture({"--preview=localhost:0"}));
    const uint16_t port = portOf(program);
    ASSERT_NE(port, 0) << program.err();
    EXPECT_EQ(program.err().find(kPreviewLine), 0u) << program.err();
    EXPECT_EQ(httpRequest(port, "GET", "/state").status, 200);
    expectCleanStop(program, "--preview=localhost:0");
}

TEST_F(CapturePreviewTest, HostileClientsCostTheCaptureNothing)
{
    SKIP_UNLESS_REAL_KERNEL();
    struct Case {
        const char* name;
        // Runs on the test's own thread. Its connections are closed when it returns, so the checks
        // after it look at a server that has the hostile client behind it.
        std::function<void(uint16_t port)> client;
    };
    const std::vector<Case> cases = {
        {"50 idle connections",
         [](uint16_t port) {
             std::vector<std::unique_ptr<TestConnection>> idle;
             for (int i = 0; i < 50; ++i)
                 idle.push_back(std::make_unique<TestConnection>(port));
             std::this_thread::sleep_for(2s);
         }},
        {"a stream client that never reads",
         [](uint16_t port) {
             TestConnection sleeper(port);
             // Nothing is read after this, so the pictures pile up in the socket's buffers and the
             // server has to cope with a viewer that takes no more.
             sleeper.send("GET /stream HTTP/1.1\r\n" + hostHeader(port) + "\r\n");
             std::this_thread::sleep_for(3s);
         }},
        {"headers a byte a second",
         [](uint16_t port) {
             TestConnection slow(port);
             const std::string request = "GET /state HTTP/1.1\r\n" + hostHeader(port);
             // Sends just "GET " in four seconds, so the request never gets complete. The loop
             // ends early if the server has closed the connection and the send fails.
             for (size_t i = 0; i < 4 && slow.send(request.substr(i, 1)); ++i)
                 std::this_thread::sleep_for(1s);
         }},
        {"a 1 MB request line",
         [](uint16_t port) {
             TestConnection big(port);
             big.send("GET /" + std::string(1 << 20, 'a') + " HTTP/1.1\r\n\r\n");
             HttpAnswer answer = parseHttpAnswer(big.receive(scaledTimeout(5s)));
             EXPECT_EQ(answer.status, 414);
             // The answer is not const, so that a missing header gives an empty string here and a
             // failed comparison, where at would throw.
             EXPECT_EQ(answer.headers["cache-control"], "no-store");
         }},
        {"paths out of the server",
         [](uint16_t port) {
             // The climbing path is tried plain and percent-encoded, as the second form shows its
             // dots only once decoded.
             EXPECT_EQ(httpRequest(port, "GET", "/../../etc/passwd").status, 404);
             EXPECT_EQ(httpRequest(port, "GET", "/%2e%2e/%2e%2e/etc/passwd").status, 404);
             // Must not be taken as /state cut off at the null.
             EXPECT_EQ(httpRequest(port, "GET", "/state%00").status, 400);
         }},
        {"pipelined requests",
         [](uint16_t port) {
             TestConnection pipelined(port);
             const std::string one = "GET /state HTTP/1.1\r\n" + hostHeader(port) + "\r\n";
             // The last request asks for the close, so the connection ends even if the server
             // answers all three, and the receive need not run to its limit.
             pipelined.send(one + one + "GET /state HTTP/1.1\r\n" + hostHeader(port) + "Connection: close\r\n\r\n");
             const std::string raw = pipelined.receive(scaledTimeout(5s));
             size_t answers = 0;
             for (size_t at = raw.find("HTTP/1.1 200"); at != std::string::npos; at = raw.find("HTTP/1.1 200", at + 1))
                 ++answers;
             // The first is answered; libmicrohttpd may close the
             // connection after it rather than read on.
             EXPECT_GE(answers, 1u) << raw.substr(0, 300);
             EXPECT_TRUE(pipelined.closed());
         }},
        {"an HTTP/0.9 request",
         [](uint16_t port) {
             TestConnection old(port);
             old.send("GET /\r\n\r\n");
             const HttpAnswer answer = parseHttpAnswer(old.receive(scaledTimeout(3s)));
             EXPECT_EQ(answer.status, 400);
             EXPECT_TRUE(old.closed());
         }},
    };
    for (const Case& c : cases) {
        emptyWorkingDirectory();
        RunningProgram program(previewCapture({"--preview=127.0.0.1:0"}));
        const uint16_t port = portOf(program);
        ASSERT_NE(port, 0) << c.name << "\n" << program.err();
        // Taken after portOf, so with two frame sets already captured, and for the recording
        // process; the preview's server runs in a child that is not measured here.
        const long before = residentKb(program.pid());
        c.client(port);
        // Still serving (once the hostile connections' threads have ended),
        // and still recording.
        int status = 0;
        // The first tries may fail while the server is still rid of the old connections, so a
        // refusal counts only after 10 s.
        const auto until = std::chrono::steady_clock::now() + scaledTimeout(10s);
        while (status != 200 && std::chrono::steady_clock::now() < until) {
            status = httpRequest(port, "GET", "/state").status;
            if (status != 200)
                std::this_thread::sleep_for(200ms);
        }
        EXPECT_EQ(status, 200) << c.name;
        const long after = residentKb(program.pid());
        // The figures are in kB, so the recording process may grow by less than 64 MB.
        EXPECT_LT(after - before, 64 * 1024) << c.name << ": " << before << " kB, then " << after << " kB";
        expectCleanStop(program, c.name);
    }
}

} // namespace

namespace {

// The preview's process: the capture's child, of whichever of its threads
// started it (0: none).
pid_t previewProcessOf(pid_t capture)
{
    const std::filesystem::path tasks = "/proc/" + std::to_string(capture) + "/task";
    std::error_code error;
    // The kernel lists children under the thread that started them, so each thread is looked at
    // and the first child found is taken. With the error code, a process that is gone gives an
    // empty loop and 0 rather than an exception.
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream children(task.path() / "children");
        pid_t child = 0;
        if (children >> child && child > 0)
            return child;
    }
    return 0;
}

// What the descriptors of a process lead to.
std::vector<std::string> descriptorLinks(pid_t pid)
{
    std::vector<std::string> links;
    const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(fds)) {
        std::error_code error;
        // A descriptor closed between the listing and this call gives an empty string instead of
        // an exception. A socket reads as "socket:" and its number, the prefix the test looks for.
        links.push_back(std::filesystem::read_symlink(entry.path(), error).string());
    }
    return links;
}

HttpAnswer firstSnapshot(uint16_t port, std::chrono::milliseconds within)
{
    HttpAnswer snapshot;
    const auto deadline = std::chrono::steady_clock::now() + within;
    // Asks at least once, however short the time. The deadline is checked between requests, so one
    // begun at 59 s of 60 may still take its own 20 s.
    do
        snapshot = httpRequest(port, "GET", "/snapshot", scaledTimeout(20s));
    while (snapshot.status != 200 && std::chrono::steady_clock::now() < deadline);
    return snapshot;
}

} // namespace

TEST_F(CapturePreviewTest, TheRecordingProcessOpensNoSocketAndOutlivesItsPreviewsProcess)
{
    if (const std::string why = needsRealKernel(); !why.empty())
        GTEST_SKIP() << why;
    Launch defaultRig = launch(RIG_CAPTURE, {"--preview=127.0.0.1:0"}, {{"MORVEX_SIM_FPS", "10"}});
    defaultRig.timeout = std::chrono::minutes(3);
    RunningProgram program(defaultRig);
    const uint16_t port = portOf(program);
    ASSERT_NE(port, 0) << program.err();
    // A served picture means that the child has set up its server and its picture work, so the
    // thread check below sees those threads running.
    const HttpAnswer snapshot = firstSnapshot(port, scaledTimeout(60s));
    if (snapshot.status != 200 && noProcessorIdle())
        GTEST_SKIP() << "no processor of this machine was idle, and the preview runs only on idle ones";
    ASSERT_EQ(snapshot.status, 200);

    // The capture keeps the rig and the files; the viewers' sockets are the
    // child's, which runs at the lowest priority, outside the recording.
    for (const std::string& link : descriptorLinks(program.pid()))
        EXPECT_EQ(link.rfind("socket:", 0), std::string::npos) << link;
    const pid_t preview = previewProcessOf(program.pid());
    ASSERT_GT(preview, 0);
    // Every thread of it, the library's, OpenCV's and the server's too.
    int threads = 0;
    // The scheduling policy belongs to a thread, not to the process, so the main thread's alone
    // would prove little. The directory names are the thread ids.
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(preview) + "/task")) {
        ++threads;
        EXPECT_EQ(sched_getscheduler(static_cast<pid_t>(std::stol(task.path().filename().string()))), SCHED_IDLE)
            << task.path();
    }
    EXPECT_GE(threads, 2);
    std::error_code error;
    // The child stands outside the recording's directory and does not keep it in use.
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(preview) + "/cwd", error), "/");
    bool listens = false;
    for (const std::string& link : descriptorLinks(preview))
        listens = listens || link.rfind("socket:", 0) == 0;
    EXPECT_TRUE(listens);

    // Killed: the recording goes on, says so once, and the preview comes
    // back at the same address.
    ASSERT_EQ(kill(preview, SIGKILL), 0);
    ASSERT_TRUE(program.waitForErr("The preview's process ended (killed by signal 9")) << program.err();
    const HttpAnswer again = firstSnapshot(port, scaledTimeout(60s));
    if (again.status != 200 && noProcessorIdle())
        GTEST_SKIP() << "no processor of this machine was idle, and the preview runs only on idle ones";
    EXPECT_EQ(again.status, 200);
    // Looked up only after the new snapshot: between the kill and the restart the capture may have
    // no child at all.
    const pid_t restarted = previewProcessOf(program.pid());
    ASSERT_GT(restarted, 0);
    EXPECT_NE(restarted, preview);
    // Checked again, as the restart must not leave a socket in the recording process either.
    for (const std::string& link : descriptorLinks(program.pid()))
        EXPECT_EQ(link.rfind("socket:", 0), std::string::npos) << link;
    expectCleanStop(program, "after the preview's process was killed");
    // It ended with the capture, which waited for it.
    EXPECT_NE(kill(restarted, 0), 0) << "the preview's process outlived the capture";
}

TEST_F(CapturePreviewTest, AViewerWhoComesWhileTheDeviceDeliversNothingGetsAPicture)
{
    if (const std::string why = needsRealKernel(); !why.empty())
        GTEST_SKIP() << why;
    // From frame set 40 on the device delivers none: every read waits 2 s
    // and says so (status 6), which the capture repeats.
    Launch stalled = launch(RIG_CAPTURE, {"--preview=127.0.0.1:0"},
                            {{"MORVEX_SIM_FPS", "10"}, {"MORVEX_SIM_DROP", "40-1000000000"}});
    stalled.timeout = std::chrono::minutes(3);
    RunningProgram program(stalled);
    const uint16_t port = portOf(program);
    ASSERT_NE(port, 0) << program.err();
    // The last frame set before the stall, about 4 s after the first at 10 a second.
    ASSERT_TRUE(program.waitForErr("Captured frame: 39\n")) << program.err();
    // No viewer until the stall has begun.
    std::this_thread::sleep_for(2s);
    const HttpAnswer snapshot = firstSnapshot(port, scaledTimeout(30s));
    if (snapshot.status != 200 && noProcessorIdle())
        GTEST_SKIP() << "no processor of this machine was idle, and the preview runs only on idle ones";
    ASSERT_EQ(snapshot.status, 200) << snapshot.body;
    const Json state = Json::parse(httpRequest(port, "GET", "/state").body);
    // Still 39 after the wait: reads that deliver nothing add no frame set, and the summary below
    // does not count them as missed.
    EXPECT_EQ(state["frame_sets"], 39);
    // Without a viewer the preview keeps a frame set of about every second
    // once it is set up (one from the start while it sets up): one of those
    // before the stall is shown.
    EXPECT_GE(state["preview_frame"].get<int>(), 1) << state.dump();
    EXPECT_LE(state["preview_frame"].get<int>(), 39) << state.dump();
    program.sendSignal(SIGINT);
    const ProgramEnd end = program.wait();
    ASSERT_TRUE(end.exited(0)) << end.describe();
    EXPECT_EQ(linesOf(end.err).back(), "Captured 39 frame sets, 0 missed");
}

TEST_F(CapturePreviewTest, APreviewBeyondItsMemoryBoundSaysSoAndTheRecordingIsUntouched)
{
    if (const std::string why = needsRealKernel(); !why.empty())
        GTEST_SKIP() << why;
#if defined(RIG_TOOLS_SANITIZED)
    GTEST_SKIP() << "the sanitizers' builds set no memory bound on the preview";
#endif
    // The default rig with a stitching scale width (value 73) of 16384: a
    // panorama the library takes, which the preview cannot develop within
    // its bound of 512 MB.
    const std::string rig = withToken(deviceInfoText(defaultRigRecording()), 15, "16384");
    Launch wide = launch(RIG_CAPTURE, {"--preview=127.0.0.1:0"},
                         {{"MORVEX_SIM_RIGS", rigFile("wide-panorama", rig)}, {"MORVEX_SIM_FPS", "10"}});
    wide.timeout = std::chrono::minutes(3);
    RunningProgram program(wide);
    const uint16_t port = portOf(program);
    ASSERT_NE(port, 0) << program.err();
    // A viewer, so that the preview develops what it can.
    TestConnection viewer(port);
    // Left unread on purpose: the open request is what makes this a viewer, and the answer is
    // looked for in /state.
    ASSERT_TRUE(viewer.send("GET /stream HTTP/1.0\r\n\r\n"));
    Json state;
    const auto deadline = std::chrono::steady_clock::now() + scaledTimeout(60s);
    do {
        std::this_thread::sleep_for(200ms);
        const HttpAnswer answer = httpRequest(port, "GET", "/state");
        // An empty object stands for a request without a good answer. Looking up "blender" in it
        // gives null, so the loop goes on instead of throwing.
        state = answer.status == 200 ? Json::parse(answer.body) : Json::object();
    } while (!state["blender"].is_string() && std::chrono::steady_clock::now() < deadline);
    // The preview's process, its server included, runs only on idle
    // processors: a machine with none may leave /state unanswered.
    if (!state["blender"].is_string() && noProcessorIdle())
        GTEST_SKIP() << "no processor of this machine was idle, and the preview runs only on idle ones";
    ASSERT_TRUE(state["blender"].is_string()) << state.dump();
    // The message has to name the variable that sets the bound, so that the user knows what to
    // raise.
    EXPECT_NE(state["blender"].get<std::string>().find("RIG_PREVIEW_MB"), std::string::npos) << state.dump();
    const HttpAnswer page = httpRequest(port, "GET", "/");
    EXPECT_EQ(page.status, 200);
    // The recording goes on past the preview's failure, and the check after it shows that the
    // child reported the bound and stayed alive rather than being ended by it.
    ASSERT_TRUE(program.waitForErr("Captured frame: 40\n")) << program.err();
    EXPECT_EQ(program.err().find("The preview's process ended"), std::string::npos) << program.err();
    expectCleanStop(program, "with a preview beyond its bound");
}
