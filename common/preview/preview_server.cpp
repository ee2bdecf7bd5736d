#include "preview/preview_server.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <random>
#include <system_error>
#include <utility>

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/printable_text.h"
#include "base/stop_request.h"
#include "preview/preview_page.h"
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
// Bytes a stream hands libmicrohttpd at once.
constexpr size_t kStreamBlock = 64 * 1024;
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
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd_, 32) != 0)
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
    MHD_add_response_header(response.get(), MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
    MHD_add_response_header(response.get(), "X-Content-Type-Options", "nosniff");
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

MHD_Result sendJpeg(MHD_Connection* connection, const PreviewImage& image)
{
    return send(connection, MHD_HTTP_OK, bufferResponse(image.jpeg.data(), image.jpeg.size(), "image/jpeg"));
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
// soon as it has come.
class StreamClient {
public:
    explicit StreamClient(PreviewExchange& exchange)
        : exchange_(exchange), viewer_(exchange)
    {
    }

    ssize_t read(char* buffer, size_t max)
    {
        while (sent_ == part_.size()) {
            if (!nextPart())
                return MHD_CONTENT_READER_END_OF_STREAM;
        }
        const size_t count = std::min(max, part_.size() - sent_);
        std::memcpy(buffer, part_.data() + sent_, count);
        sent_ += count;
        return static_cast<ssize_t>(count);
    }

private:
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
        part_.clear();
        if (!shown_)
            part_ = std::string("--") + kBoundary + "\r\nContent-Type: image/jpeg\r\n";
        part_ += "Content-Length: " + std::to_string(jpeg.size()) + "\r\n\r\n";
        part_.append(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
        part_ += std::string("\r\n--") + kBoundary + "\r\nContent-Type: image/jpeg\r\n";
        sent_ = 0;
        shown_ = next;
        sentAt_ = Clock::now();
        return true;
    }

    PreviewExchange& exchange_;
    PreviewExchange::Viewer viewer_;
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

MHD_Result sendStream(MHD_Connection* connection, PreviewExchange& exchange, bool head)
{
    const std::string type = std::string("multipart/x-mixed-replace; boundary=") + kBoundary;
    if (head)
        return send(connection, MHD_HTTP_OK, bufferResponse("", 0, type.c_str()));
    auto client = std::make_unique<StreamClient>(exchange);
    Response response(MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, kStreamBlock, &readStream,
                                                        client.get(), &freeStream));
    if (!response)
        return MHD_NO;
    client.release(); // the response frees it
    MHD_add_response_header(response.get(), MHD_HTTP_HEADER_CONTENT_TYPE, type.c_str());
    return send(connection, MHD_HTTP_OK, std::move(response));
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
        return send(connection, MHD_HTTP_OK, bufferResponse(state.data(), state.size(), "application/json"));
    }
    case PreviewRoute::Kind::Stream:
        return sendStream(connection, exchange, head);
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

PreviewServer::PreviewServer(PreviewExchange& exchange, const PreviewAddress& address)
    : exchange_(exchange), address_(address)
{
}

std::unique_ptr<PreviewServer> PreviewServer::start(PreviewExchange& exchange, const PreviewAddress& address,
                                                    std::string& error, const Limits& limits)
{
    std::unique_ptr<PreviewServer> server(new PreviewServer(exchange, address));
    ListenSocket socket;
    if (!socket.bindAndListen(address, server->address_.port)) {
        error = "Cannot serve the preview at " + printable(previewUrl(address)) + ": " + std::strerror(errno);
        return nullptr;
    }
    // A connection's thread wakes the listening one when it ends, so that
    // its place under the limits is free for the next client at once.
    unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL | MHD_USE_ITC;
    if (address.ipv6)
        flags |= MHD_USE_IPv6;
    // The server's threads, and the connections' threads they start, take
    // no stop signal: it reaches the capture's own thread, as with every
    // thread of the program (stop_request.h).
    const StopSignalsBlockedForNewThreads blocked;
    server->daemon_.reset(MHD_start_daemon(
        flags, 0, nullptr, nullptr, &onRequest, server.get(),
        MHD_OPTION_LISTEN_SOCKET, static_cast<MHD_socket>(socket.fd()),
        MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned int>(limits.connections),
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, static_cast<unsigned int>(limits.connectionsPerAddress),
        MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned int>(limits.idleSeconds),
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<size_t>(limits.memoryPerConnection),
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
    socket.handedOver(); // closed by the server when it stops
    return server;
}

void PreviewServer::stop()
{
    // Wakes every client that waits for a picture: each stream ends at once.
    exchange_.close();
    daemon_.reset();
}

PreviewServer::~PreviewServer()
{
    stop();
}
