// The viewers' HTTP server of a running capture (libmicrohttpd, one thread
// per connection): the page, the panorama as a stream and a snapshot, each
// sensor's image and the figures. It reads the exchange and never makes
// the capture wait: a client waits on the newest picture with a time-out.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "preview/preview_address.h"
#include "preview/preview_exchange.h"

struct MHD_Daemon;

class PreviewServer {
public:
    // The limits that keep a client from costing the capture anything.
    struct Limits {
        unsigned connections = 32;         // at once; more are closed at once
        unsigned connectionsPerAddress = 16;
        unsigned idleSeconds = 10;         // a client that neither sends nor reads is dropped
        size_t memoryPerConnection = 16384; // a larger request is refused (431 or 414)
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
    // Ends every stream and closes the server; the exchange is closed too.
    void stop();

private:
    PreviewServer(PreviewExchange& exchange, const PreviewAddress& address);

    PreviewExchange& exchange_;
    PreviewAddress address_;
    std::atomic<int> sensorCount_{-1};
    struct DaemonStop {
        void operator()(MHD_Daemon* daemon) const;
    };
    std::unique_ptr<MHD_Daemon, DaemonStop> daemon_;
};
