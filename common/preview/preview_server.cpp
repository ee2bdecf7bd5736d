#include "preview/preview_server.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <random>
#include <system_error>
#include <utility>

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/printable_text.h"
#include "base/stop_request.h"
#include "preview/preview_page.h"
#include "preview/preview_request_head.h"
#include "preview/preview_route.h"
#include "preview/preview_state.h"

namespace {

using Clock = PreviewExchange::Clock;

// A stream sends the newest panorama again after this long without a new
// one, or a browser keeps showing the one before.
constexpr std::chrono::milliseconds kResendAfter{1000};
// A snapshot or a sensor's image is developed anew when the newest picture
// is older than this, and waited for this long at most.
constexpr std::chrono::milliseconds kFreshFor{1000};
constexpr std::chrono::milliseconds kFreshWait{3000};
// Bytes a stream hands libmicrohttpd at once, and the send buffer of a
// stream's socket. A block is handed only when the socket has room for all
// of it, so the library never waits on a client itself, and a part's
// picture is chosen only once the part before has left: a slow client gets
// the newest picture at the rate its link allows, never a queue of old ones.
constexpr size_t kStreamBlock = 16 * 1024;
constexpr int kStreamSendBuffer = 64 * 1024;
// How often a stream looks at what is still unsent.
constexpr std::chrono::milliseconds kSendCheck{10};
constexpr const char kBoundary[] = "preview-frame";

// The listening socket until libmicrohttpd takes it over.
class ListenSocket {
public:
    ListenSocket() = default;
    ~ListenSocket()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    ListenSocket(const ListenSocket&) = delete;
    ListenSocket& operator=(const ListenSocket&) = delete;

    // Binds and listens; the reason in errno when it cannot.
    bool bindAndListen(const PreviewAddress& address, uint16_t& boundPort)
    {
        sockaddr_storage storage{};
        socklen_t length = 0;
        if (address.ipv6) {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
            in6->sin6_family = AF_INET6;
            in6->sin6_port = htons(address.port);
            if (inet_pton(AF_INET6, address.address.c_str(), &in6->sin6_addr) != 1) {
                errno = EINVAL;
                return false;
            }
            length = sizeof(sockaddr_in6);
        } else {
            auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
            in4->sin_family = AF_INET;
            in4->sin_port = htons(address.port);
            if (inet_pton(AF_INET, address.address.c_str(), &in4->sin_addr) != 1) {
                errno = EINVAL;
                return false;
            }
            length = sizeof(sockaddr_in);
        }
        fd_ = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0)
            return false;
        const int on = 1;
        // A port whose earlier listener has just ended is free again; one
        // that another program listens at is not.
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (address.ipv6)
            ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd_, 128) != 0)
            return false;
        sockaddr_storage bound{};
        socklen_t boundLength = sizeof bound;
        if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &boundLength) != 0)
            return false;
        boundPort = ntohs(address.ipv6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                       : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
        return true;
    }
    int fd() const { return fd_; }
    void handedOver() { fd_ = -1; }

private:
    int fd_ = -1;
};

struct ResponseRelease {
    void operator()(MHD_Response* response) const { MHD_destroy_response(response); }
};
using Response = std::unique_ptr<MHD_Response, ResponseRelease>;

Response bufferResponse(const void* data, size_t size, const char* contentType)
{
    Response response(MHD_create_response_from_buffer(size, const_cast<void*>(data), MHD_RESPMEM_MUST_COPY));
    if (response)
        MHD_add_response_header(response.get(), MHD_HTTP_HEADER_CONTENT_TYPE, contentType);
    return response;
}

Response textResponse(const std::string& text)
{
    return bufferResponse(text.data(), text.size(), "text/plain; charset=utf-8");
}

MHD_Result send(MHD_Connection* connection, unsigned status, Response response)
{
    if (!response)
        return MHD_NO; // out of memory: the connection is closed
    // No answer is kept by a cache, and none is read as another type.
    MHD_add_response_header(response.get(), MHD_HTTP_HEADER_CACHE_CONTROL, kNoStore);
    MHD_add_response_header(response.get(), "X-Content-Type-Options", kNoSniff);
    // One request a connection: each one's head passes the gate, which
    // holds a client whose head is slow, not one of the server's threads.
    MHD_add_response_header(response.get(), MHD_HTTP_HEADER_CONNECTION, "close");
    return MHD_queue_response(connection, status, response.get());
}

std::string pageNonce()
{
    std::random_device random;
    std::string nonce;
    const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 32; ++i)
        nonce += digits[random() % 16];
    return nonce;
}

// The newest picture, developed anew when it is stale: a viewer for as long
// as it waits. None before the first picture.
std::shared_ptr<const PreviewPicture> freshPicture(PreviewExchange& exchange)
{
    PreviewExchange::Viewer viewer(exchange);
    std::shared_ptr<const PreviewPicture> newest = exchange.newest();
    if (newest && Clock::now() - newest->readAt < kFreshFor)
        return newest;
    return exchange.waitNewer(newest ? newest->frameSet : 0, kFreshWait);
}

// Pictures and figures are for the page of this server alone: another
// site's page cannot load them, even when its name leads here.
Response sameOriginOnly(Response response)
{
    if (response)
        MHD_add_response_header(response.get(), "Cross-Origin-Resource-Policy", "same-origin");
    return response;
}

MHD_Result sendJpeg(MHD_Connection* connection, const PreviewImage& image)
{
    return send(connection, MHD_HTTP_OK,
                sameOriginOnly(bufferResponse(image.jpeg.data(), image.jpeg.size(), "image/jpeg")));
}

MHD_Result sendUnavailable(MHD_Connection* connection, const std::string& why)
{
    Response response = textResponse(why + "\n");
    if (response)
        MHD_add_response_header(response.get(), MHD_HTTP_HEADER_RETRY_AFTER, "1");
    return send(connection, MHD_HTTP_SERVICE_UNAVAILABLE, std::move(response));
}

// One client of /stream: the multipart answer, each part's headers sent
// right after the JPEG before it, so that a browser shows each picture as
// soon as it has come. Each part says its frame set and how old its picture
// was when it was chosen, so that a page can tell the picture's age.
class StreamClient {
public:
    StreamClient(PreviewServer& server, int fd)
        : server_(server), exchange_(server.exchange()), viewer_(server.exchange()), fd_(fd)
    {
    }
    ~StreamClient() { server_.endStream(); }
    StreamClient(const StreamClient&) = delete;
    StreamClient& operator=(const StreamClient&) = delete;

    ssize_t read(char* buffer, size_t max)
    {
        if (sent_ == part_.size()) {
            // The next picture only once the part before has left.
            if (!waitForRoom(0))
                return MHD_CONTENT_READER_END_WITH_ERROR;
            while (sent_ == part_.size()) {
                if (!nextPart())
                    return MHD_CONTENT_READER_END_OF_STREAM;
            }
        } else if (!waitForRoom(static_cast<size_t>(kStreamSendBuffer / 2))) {
            return MHD_CONTENT_READER_END_WITH_ERROR;
        }
        const size_t count = std::min({max, kStreamBlock, part_.size() - sent_});
        std::memcpy(buffer, part_.data() + sent_, count);
        sent_ += count;
        return static_cast<ssize_t>(count);
    }

private:
    // Waits until at most `unsent` bytes handed to the socket have not left
    // it. False once the capture ends, the client is gone, or nothing has
    // left for the idle time: a client that reads, however slowly, stays.
    bool waitForRoom(size_t unsent)
    {
        const auto idle = std::chrono::seconds(server_.limits().idleSeconds);
        int before = -1;
        Clock::time_point movedAt = Clock::now();
        for (;;) {
            if (exchange_.closed())
                return false;
            int queued = 0;
            if (fd_ < 0 || ::ioctl(fd_, SIOCOUTQ, &queued) != 0)
                return true; // cannot tell: the library's own time-out still holds
            if (queued <= static_cast<int>(unsent))
                return true;
            const Clock::time_point now = Clock::now();
            if (before < 0 || queued < before)
                movedAt = now;
            before = queued;
            if (now - movedAt >= idle)
                return false;
            pollfd gone{fd_, 0, 0};
            if (::poll(&gone, 1, static_cast<int>(kSendCheck.count())) > 0 && (gone.revents & (POLLERR | POLLHUP)))
                return false;
        }
    }

    // False once the capture ends.
    bool nextPart()
    {
        std::chrono::milliseconds wait = kResendAfter;
        if (shown_) {
            const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sentAt_);
            wait = since < kResendAfter ? kResendAfter - since : std::chrono::milliseconds(0);
        }
        const std::shared_ptr<const PreviewPicture> newest = exchange_.waitNewer(seen_, wait);
        if (exchange_.closed())
            return false;
        std::shared_ptr<const PreviewPicture> next;
        if (newest && newest->frameSet > seen_) {
            seen_ = newest->frameSet;
            if (newest->panorama)
                next = newest;
        }
        if (!next && shown_ && Clock::now() - sentAt_ >= kResendAfter)
            next = shown_;
        if (!next)
            return true; // nothing to send yet: wait again
        const std::vector<unsigned char>& jpeg = next->panorama->jpeg;
        const std::chrono::duration<double> age = Clock::now() - next->readAt;
        char ageText[32];
        std::snprintf(ageText, sizeof ageText, "%.3f", std::max(0.0, age.count()));
        part_.clear();
        if (!shown_)
            part_ = std::string("--") + kBoundary + "\r\nContent-Type: image/jpeg\r\n";
        part_ += "X-Frame-Set: " + std::to_string(next->frameSet) + "\r\n";
        part_ += std::string("X-Picture-Age: ") + ageText + "\r\n";
        part_ += "Content-Length: " + std::to_string(jpeg.size()) + "\r\n\r\n";
        part_.append(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
        part_ += std::string("\r\n--") + kBoundary + "\r\nContent-Type: image/jpeg\r\n";
        sent_ = 0;
        shown_ = next;
        sentAt_ = Clock::now();
        return true;
    }

    PreviewServer& server_;
    PreviewExchange& exchange_;
    PreviewExchange::Viewer viewer_;
    int fd_; // the connection's socket, the library's
    std::string part_;
    size_t sent_ = 0;
    uint64_t seen_ = 0; // the newest frame set looked at
    std::shared_ptr<const PreviewPicture> shown_;
    Clock::time_point sentAt_{};
};

ssize_t readStream(void* client, uint64_t, char* buffer, size_t max)
{
    return static_cast<StreamClient*>(client)->read(buffer, max);
}

void freeStream(void* client)
{
    delete static_cast<StreamClient*>(client);
}

MHD_Result sendStream(MHD_Connection* connection, PreviewServer& server, bool head)
{
    const std::string type = std::string("multipart/x-mixed-replace; boundary=") + kBoundary;
    if (head)
        return send(connection, MHD_HTTP_OK, sameOriginOnly(bufferResponse("", 0, type.c_str())));
    if (!server.takeStream())
        return sendUnavailable(connection, "Too many viewers at once (" + std::to_string(server.limits().streams) + ")");
    int fd = -1;
    if (const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD))
        fd = info->connect_fd;
    auto client = std::make_unique<StreamClient>(server, fd);
    if (fd >= 0) {
        // A small send buffer: what a slow client has not taken waits
        // here as one picture, not as minutes of them in the kernel.
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kStreamSendBuffer, sizeof kStreamSendBuffer);
        // The stream judges its client's idleness itself, by what leaves
        // the socket: the library's time-out would drop a slow reader.
        MHD_set_connection_option(connection, MHD_CONNECTION_OPTION_TIMEOUT, 0u);
    }
    Response response(MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, kStreamBlock, &readStream,
                                                        client.get(), &freeStream));
    if (!response)
        return MHD_NO;
    client.release(); // the response frees it
    MHD_add_response_header(response.get(), MHD_HTTP_HEADER_CONTENT_TYPE, type.c_str());
    return send(connection, MHD_HTTP_OK, sameOriginOnly(std::move(response)));
}

MHD_Result answer(PreviewServer& server, MHD_Connection* connection, const char* url, const char* method)
{
    const bool head = std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
    if (!head && std::strcmp(method, MHD_HTTP_METHOD_GET) != 0) {
        Response response = textResponse("Only GET and HEAD\n");
        if (response)
            MHD_add_response_header(response.get(), MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
        return send(connection, MHD_HTTP_METHOD_NOT_ALLOWED, std::move(response));
    }
    PreviewExchange& exchange = server.exchange();
    const PreviewRoute route = routeOf(url, server.sensorCount());
    switch (route.kind) {
    case PreviewRoute::Kind::Page: {
        const std::string nonce = pageNonce();
        const std::string page = previewPage(nonce);
        Response response = bufferResponse(page.data(), page.size(), "text/html; charset=utf-8");
        if (response)
            MHD_add_response_header(response.get(), "Content-Security-Policy", previewPagePolicy(nonce).c_str());
        return send(connection, MHD_HTTP_OK, std::move(response));
    }
    case PreviewRoute::Kind::State: {
        const std::string state = previewStateJson(exchange, server.sensorCount());
        return send(connection, MHD_HTTP_OK,
                    sameOriginOnly(bufferResponse(state.data(), state.size(), "application/json")));
    }
    case PreviewRoute::Kind::Stream:
        return sendStream(connection, server, head);
    case PreviewRoute::Kind::Snapshot: {
        const std::shared_ptr<const PreviewPicture> picture = head ? exchange.newest() : freshPicture(exchange);
        if (!picture)
            return sendUnavailable(connection, "No picture yet");
        if (!picture->panorama) {
            const std::optional<std::string> why = exchange.blenderRefusal();
            return sendUnavailable(connection, "No panorama: the library refused the blender" +
                                                   (why ? ": " + *why : std::string()));
        }
        return sendJpeg(connection, *picture->panorama);
    }
    case PreviewRoute::Kind::Sensor: {
        const std::shared_ptr<const PreviewPicture> picture = head ? exchange.newest() : freshPicture(exchange);
        if (!picture || static_cast<size_t>(route.sensor) >= picture->sensors.size())
            return sendUnavailable(connection, "No picture yet");
        return sendJpeg(connection, picture->sensors[static_cast<size_t>(route.sensor)]);
    }
    case PreviewRoute::Kind::BadPath:
        return send(connection, MHD_HTTP_BAD_REQUEST, textResponse("Bad path\n"));
    case PreviewRoute::Kind::NotFound:
        break;
    }
    return send(connection, MHD_HTTP_NOT_FOUND, textResponse("Not found\n"));
}

MHD_Result onRequest(void* server, MHD_Connection* connection, const char* url, const char* method,
                     const char*, const char*, size_t*, void**)
{
    return answer(*static_cast<PreviewServer*>(server), connection, url, method);
}

void onConnection(void* server, MHD_Connection*, void**, MHD_ConnectionNotificationCode code)
{
    if (code == MHD_CONNECTION_NOTIFY_STARTED)
        static_cast<PreviewServer*>(server)->connectionStarted();
    else if (code == MHD_CONNECTION_NOTIFY_CLOSED)
        static_cast<PreviewServer*>(server)->connectionEnded();
}

// The path stays as it came: it is decoded once, strictly, where it is
// routed, so that "%00" is refused rather than cut short.
size_t keepEscapes(void*, MHD_Connection*, char* text)
{
    return std::strlen(text);
}

} // namespace

void PreviewServer::DaemonStop::operator()(MHD_Daemon* daemon) const
{
    MHD_stop_daemon(daemon);
}

PreviewServer::PreviewServer(PreviewExchange& exchange, const PreviewAddress& address, const Limits& limits)
    : exchange_(exchange), address_(address), limits_(limits)
{
}

bool PreviewServer::takeStream()
{
    if (++streams_ > static_cast<int>(limits_.streams)) {
        --streams_;
        return false;
    }
    return true;
}

std::unique_ptr<PreviewServer> PreviewServer::start(PreviewExchange& exchange, const PreviewAddress& address,
                                                    std::string& error, const Limits& limits)
{
    std::unique_ptr<PreviewServer> server(new PreviewServer(exchange, address, limits));
    ListenSocket socket;
    if (!socket.bindAndListen(address, server->address_.port)) {
        error = "Cannot serve the preview at " + printable(previewUrl(address)) + ": " + std::strerror(errno);
        return nullptr;
    }
    // The gate listens and hands each whole request over: the server
    // library has no socket of its own to listen at. A connection's thread
    // wakes the library's own one when it ends, so that its place is free
    // for the next client at once.
    unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL | MHD_USE_ITC |
                     MHD_USE_NO_LISTEN_SOCKET;
    if (address.ipv6)
        flags |= MHD_USE_IPv6;
    const unsigned connections = limits.streams + limits.requests;
    // The server's threads, and the connections' threads they start, take
    // no stop signal: it reaches the capture's own thread, as with every
    // thread of the program (stop_request.h).
    const StopSignalsBlockedForNewThreads blocked;
    server->daemon_.reset(MHD_start_daemon(
        flags, 0, nullptr, nullptr, &onRequest, server.get(),
        MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned int>(connections),
        MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned int>(limits.idleSeconds),
        // Room for a head the gate let through and the answer's headers.
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<size_t>(2 * limits.headBytes + 16384),
        MHD_OPTION_NOTIFY_CONNECTION, &onConnection, server.get(),
        MHD_OPTION_UNESCAPE_CALLBACK, &keepEscapes, nullptr,
        MHD_OPTION_END));
    if (!server->daemon_) {
        // Its listening thread could not be started: the program's to report
        // as it reports every thread that cannot start.
        if (errno == EAGAIN)
            throw std::system_error(EAGAIN, std::generic_category(), "starting the preview's server");
        if (errno == ENOMEM)
            throw std::bad_alloc();
        error = "Cannot serve the preview at " + printable(previewUrl(address)) + ": the HTTP server did not start";
        return nullptr;
    }
    PreviewGate::Settings settings;
    settings.headBytes = limits.headBytes;
    settings.headDeadline = std::chrono::seconds(limits.headSeconds);
    settings.waiting = limits.requests;
    settings.port = server->address_.port;
    if (address.address != "0.0.0.0" && address.address != "::")
        settings.address = address.address;
    PreviewServer* const serving = server.get();
    MHD_Daemon* const daemon = server->daemon_.get();
    server->gate_ = std::make_unique<PreviewGate>(
        socket.fd(), settings,
        // Every stream's place is kept for streams: other requests have
        // the rest.
        [serving, connections] {
            const int others = serving->connections_ - serving->streams_;
            return serving->connections_ < static_cast<int>(connections) &&
                   others < static_cast<int>(serving->limits_.requests);
        },
        [daemon](int fd, const sockaddr* peer, socklen_t peerLength) {
            // Closed by the library when it cannot take it.
            MHD_add_connection(daemon, fd, peer, peerLength);
        });
    socket.handedOver(); // closed by the gate
    if (!server->gate_->start()) {
        error = "Cannot serve the preview at " + printable(previewUrl(address)) + ": " + std::strerror(errno);
        return nullptr;
    }
    return server;
}

void PreviewServer::stop()
{
    // No new client, then every client that waits for a picture wakes:
    // each stream ends at once.
    if (gate_)
        gate_->stop();
    exchange_.close();
    daemon_.reset();
}

PreviewServer::~PreviewServer()
{
    stop();
}
