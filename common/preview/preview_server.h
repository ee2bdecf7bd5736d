// The viewers' HTTP server of a running capture (libmicrohttpd, one thread
// per connection, behind the gate that takes each connection until its
// request's head has come): the page, the panorama as a stream and a
// snapshot, each sensor's image and the figures. It reads the exchange and
// never makes the capture wait: a client waits on the newest picture with
// a time-out.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "preview/preview_gate.h"
#include "preview/preview_address.h"
#include "preview/preview_exchange.h"

struct MHD_Daemon;

class PreviewServer {
public:
    // The limits that keep a client from costing the capture anything.
    // Streams and other requests have budgets of their own, so that
    // viewers never keep the figures and the page from being answered.
    struct Limits {
        unsigned streams = 32;   // /stream clients at once; one more is answered 503
        unsigned requests = 64;  // other connections at once, those whose head is still coming
                                 // among them; more are answered 503 at once
        unsigned headSeconds = 5; // a request's head not whole by then: 408, closed
        unsigned idleSeconds = 10; // a client that neither sends nor reads is dropped; a stream
                                   // client, when nothing it was sent has left for this long
        size_t headBytes = 16384; // a larger request head is refused (414 or 431)
    };

    // Listens at `address` (its port 0: a free one); nothing, with the
    // one line to say in `error`, when it cannot be bound. Throws
    // std::system_error (resource_unavailable_try_again) when the server's
    // thread cannot be started, std::bad_alloc when memory ran out.
    static std::unique_ptr<PreviewServer> start(PreviewExchange& exchange, const PreviewAddress& address,
                                                std::string& error, const Limits& limits);
    static std::unique_ptr<PreviewServer> start(PreviewExchange& exchange, const PreviewAddress& address,
                                                std::string& error)
    {
        return start(exchange, address, error, Limits{});
    }
    // Closes every stream within a second and stops.
    ~PreviewServer();
    PreviewServer(const PreviewServer&) = delete;
    PreviewServer& operator=(const PreviewServer&) = delete;

    // The address and the port it listens at (the one taken, for port 0).
    const PreviewAddress& address() const { return address_; }
    // Once the rig is open: /sensor/K.jpg exists for K below it.
    void setSensorCount(int count) { sensorCount_ = count; }
    int sensorCount() const { return sensorCount_; }
    PreviewExchange& exchange() const { return exchange_; }
    const Limits& limits() const { return limits_; }
    // Counts a stream client for as long as it lives; false when the
    // streams' budget is spent.
    bool takeStream();
    void endStream() { --streams_; }
    // Called by the server library as connections begin and end.
    void connectionStarted() { ++connections_; }
    void connectionEnded() { --connections_; }
    // Ends every stream and closes the server; the exchange is closed too.
    void stop();

private:
    PreviewServer(PreviewExchange& exchange, const PreviewAddress& address, const Limits& limits);

    PreviewExchange& exchange_;
    PreviewAddress address_;
    Limits limits_;
    std::atomic<int> sensorCount_{-1};
    std::atomic<int> streams_{0};
    std::atomic<int> connections_{0}; // the server library's
    struct DaemonStop {
        void operator()(MHD_Daemon* daemon) const;
    };
    std::unique_ptr<MHD_Daemon, DaemonStop> daemon_;
    // Stopped before the daemon, which takes the connections it hands over.
    std::unique_ptr<PreviewGate> gate_;
};
