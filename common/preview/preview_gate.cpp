/*
 * Runs one thread that polls the listening socket and two lists of connections: those whose
 * request head is still coming, and those refused but not yet closed. Heads are only peeked at, so
 * a connection that is handed over still has its whole request in the socket. Each round handles
 * the polled connections first and accepts new ones last, because the poll results are matched to
 * the lists by position. The lists are local to the thread; other threads reach it only through
 * the stop flag and the eventfd.
 */
#include "preview/preview_gate.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <vector>

#include "preview/preview_request_head.h"

namespace {

using Clock = std::chrono::steady_clock;

// A refused client is read and its bytes dropped for this long at most
// after its answer, so that closing with its request unread does not
// reset the connection before it has read the answer.
constexpr std::chrono::milliseconds kLinger{2000};
// New connections taken in one round, so that those waiting are looked at
// too under a flood.
constexpr int kAcceptsPerRound = 64;

// An accepted connection whose head is not whole yet. The deadline is set once at accept and is
// not moved when more bytes come.
struct Waiting {
    int fd = -1;
    sockaddr_storage peer{};
    socklen_t peerLength = 0;
    Clock::time_point deadline{};
    PreviewHosts hosts;
};

// A refused connection, already answered and shut for writing, that is kept only to drain what the
// client still sends.
struct Lingering {
    int fd = -1;
    Clock::time_point until{};
};

// The numeric address a connection reached, as a client would write it.
std::string localAddress(int fd)
{
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return {};
    char text[INET6_ADDRSTRLEN] = {};
    if (local.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&local)->sin6_addr, text, sizeof text);
    else if (local.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&local)->sin_addr, text, sizeof text);
    return text;
}

void setReadMark(int fd, int bytes)
{
    // poll() says readable only once more than what was peeked has come:
    // the bytes stay in the socket for the library to read.
    ::setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes);
}

} // namespace

PreviewGate::PreviewGate(int listenFd, Settings settings, Room room, HandOver handOver)
    : listenFd_(listenFd), settings_(std::move(settings)), room_(std::move(room)), handOver_(std::move(handOver))
{
}

PreviewGate::~PreviewGate()
{
    // The thread must have ended before the descriptors it polls are closed.
    stop();
    if (listenFd_ >= 0)
        ::close(listenFd_);
    if (wake_ >= 0)
        ::close(wake_);
}

bool PreviewGate::start()
{
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0)
        return false;
    // Non-blocking, because the accept loop goes on until accept4 fails; on a blocking socket it
    // would hang there once no connection was left.
    const int flags = ::fcntl(listenFd_, F_GETFL);
    if (flags < 0 || ::fcntl(listenFd_, F_SETFL, flags | O_NONBLOCK) != 0)
        return false;
    thread_ = std::thread([this] { run(); });
    return true;
}

void PreviewGate::stop()
{
    // Nothing to join when start() failed or stop() has already run, so the destructor may call
    // this again.
    if (!thread_.joinable())
        return;
    // Set before the write, so that the thread finds the flag up when the eventfd wakes it.
    stopping_ = true;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
    thread_.join();
}

void PreviewGate::run()
{
    std::vector<Waiting> waiting;
    std::vector<Lingering> lingering;
    // One byte more than the limit, so that a head that runs past it can be told from one that
    // just fills it: with 16384 allowed, up to 16385 are peeked.
    std::vector<char> peeked(settings_.headBytes + 1);

    const auto refuse = [&](int fd, const RequestHeadCheck& refusal) {
        const std::string answer = refusalAnswer(refusal);
        // Small enough for the socket's buffer; what does not fit is lost
        // with a client that sends without reading.
        [[maybe_unused]] const ssize_t sent = ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::shutdown(fd, SHUT_WR);
        if (lingering.size() >= settings_.waiting) {
            ::close(fd); // a flood: no time for each
            return;
        }
        // Back to one byte: a mark raised while the head was coming would keep poll() from
        // reporting smaller pieces to drain.
        setReadMark(fd, 1);
        lingering.push_back(Lingering{fd, Clock::now() + kLinger});
    };
    const auto refuseWith = [&](int fd, unsigned status, const char* reason) {
        RequestHeadCheck refusal;
        refusal.outcome = RequestHeadCheck::Outcome::Refused;
        refusal.status = status;
        refusal.reason = reason;
        refuse(fd, refusal);
    };

    while (!stopping_) {
        // The order is fixed and indexed below: 0 is the eventfd, 1 the listening socket, then the
        // waiting ones from 2, then the lingering ones.
        std::vector<pollfd> polled;
        polled.push_back(pollfd{wake_, POLLIN, 0});
        polled.push_back(pollfd{listenFd_, POLLIN, 0});
        for (const Waiting& w : waiting)
            polled.push_back(pollfd{w.fd, POLLIN, 0});
        for (const Lingering& l : lingering)
            polled.push_back(pollfd{l.fd, POLLIN, 0});
        Clock::time_point next = Clock::now() + std::chrono::seconds(1);
        for (const Waiting& w : waiting)
            next = std::min(next, w.deadline);
        for (const Lingering& l : lingering)
            next = std::min(next, l.until);
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
        // The cast cuts off part milliseconds, so one is added: with 0.4 ms left the wait is 1 ms,
        // not 0, and the loop does not spin until the deadline.
        const int ready = ::poll(polled.data(), polled.size(), static_cast<int>(std::max<long long>(0, wait) + 1));
        if (ready < 0 && errno != EINTR)
            break;
        if (stopping_)
            break;
        const Clock::time_point now = Clock::now();
        // What was polled: refusals made below join the lingering ones
        // after these.
        const size_t polledWaiting = waiting.size();
        const size_t polledLingering = lingering.size();

        // The ones waiting, before the new ones join them.
        std::vector<Waiting> stillWaiting;
        for (size_t i = 0; i < polledWaiting; ++i) {
            Waiting& w = waiting[i];
            // Nothing new from this client, so only its deadline matters.
            if (polled[2 + i].revents == 0) {
                if (now >= w.deadline)
                    refuseWith(w.fd, 408, "The request's head did not come in time");
                else
                    stillWaiting.push_back(w);
                continue;
            }
            const ssize_t got = ::recv(w.fd, peeked.data(), peeked.size(), MSG_PEEK | MSG_DONTWAIT);
            // No data after all, or a signal: the connection is kept and looked at again next
            // round, where its deadline still counts.
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                stillWaiting.push_back(w);
                continue;
            }
            if (got <= 0) {
                ::close(w.fd); // gone before its request had come
                continue;
            }
            const RequestHeadCheck check =
                checkRequestHead(std::string_view(peeked.data(), static_cast<size_t>(got)), settings_.headBytes, w.hosts);
            if (check.outcome == RequestHeadCheck::Outcome::Refused) {
                refuse(w.fd, check);
            } else if (check.outcome == RequestHeadCheck::Outcome::Complete) {
                // Room is asked for only now, so a client that is still sending its head takes
                // none of it.
                if (room_()) {
                    // The raised mark would stay with the socket, and the new owner's poll() would
                    // then not report a short remainder as readable.
                    setReadMark(w.fd, 1);
                    handOver_(w.fd, reinterpret_cast<const sockaddr*>(&w.peer), w.peerLength);
                } else {
                    RequestHeadCheck busy;
                    busy.status = 503;
                    busy.reason = "Too many clients at once";
                    busy.head = check.head;
                    refuse(w.fd, busy);
                }
            } else if (now >= w.deadline) {
                refuseWith(w.fd, 408, "The request's head did not come in time");
            } else {
                // After 120 bytes peeked the mark is 121. Without it the same unread bytes would
                // make every poll() return at once.
                setReadMark(w.fd, static_cast<int>(got) + 1);
                stillWaiting.push_back(w);
            }
        }
        std::vector<Lingering> stillLingering;
        for (size_t i = 0; i < polledLingering; ++i) {
            const Lingering& l = lingering[i];
            bool done = now >= l.until;
            if (!done && polled[2 + polledWaiting + i].revents != 0) {
                char dropped[4096];
                const ssize_t got = ::recv(l.fd, dropped, sizeof dropped, MSG_DONTWAIT);
                // Zero is the client's end of its sending, after which a close loses nothing; an
                // error other than "try again" ends it too.
                done = got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
            }
            if (done)
                ::close(l.fd);
            else
                stillLingering.push_back(l);
        }
        // Refusals made above joined the end of the list.
        for (size_t i = polledLingering; i < lingering.size(); ++i)
            stillLingering.push_back(lingering[i]);
        lingering = std::move(stillLingering);
        // Those left out have been closed, refused or handed over, so no descriptor is dropped
        // open here.
        waiting = std::move(stillWaiting);

        if (polled[1].revents != 0) {
            for (int i = 0; i < kAcceptsPerRound; ++i) {
                Waiting w;
                w.peerLength = sizeof w.peer;
                const int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&w.peer), &w.peerLength,
                                         SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd < 0)
                    break;
                w.fd = fd;
                // Both lists count towards the limit, so refused clients that linger also take up
                // places until they are closed.
                if (waiting.size() + lingering.size() >= settings_.waiting) {
                    refuseWith(fd, 503, "Too many clients at once");
                    continue;
                }
                w.deadline = Clock::now() + settings_.headDeadline;
                w.hosts.port = settings_.port;
                if (!settings_.address.empty())
                    w.hosts.addresses.push_back(settings_.address);
                // On a wildcard address this is the one the client really reached, which differs
                // from connection to connection.
                w.hosts.addresses.push_back(localAddress(fd));
                waiting.push_back(std::move(w));
            }
        }
    }
    // What is still held at the end is closed without an answer.
    for (const Waiting& w : waiting)
        ::close(w.fd);
    for (const Lingering& l : lingering)
        ::close(l.fd);
}
