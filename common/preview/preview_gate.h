// The door of the preview's server: it takes every connection, waits for
// its request's head within a deadline, answers itself what is refused (as
// the HTTP server library would, but with the headers every answer of the
// preview carries), and hands the rest to the library. So a client that
// sends its head a byte at a time holds a place only until the deadline,
// and never one of the library's threads.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>

class PreviewGate {
public:
    struct Settings {
        size_t headBytes = 16384;                  // a longer head is refused (414 or 431)
        std::chrono::milliseconds headDeadline{5000}; // a head not whole by then: 408
        unsigned waiting = 64;                     // connections whose head is still coming; more get 503
        uint16_t port = 0;                         // the port served
        std::string address;                       // the address given, numeric; empty for a wildcard
    };
    // Takes a whole, acceptable request's connection; false when the
    // server has no room for it now (the gate answers 503). Once it has
    // returned true the socket is no longer the gate's.
    using Room = std::function<bool()>;
    using HandOver = std::function<void(int fd, const sockaddr* peer, socklen_t peerLength)>;

    // Owns `listenFd` from here on. Nothing runs until start().
    PreviewGate(int listenFd, Settings settings, Room room, HandOver handOver);
    ~PreviewGate(); // stops and closes every connection still its own
    PreviewGate(const PreviewGate&) = delete;
    PreviewGate& operator=(const PreviewGate&) = delete;

    // Starts its thread; false when it cannot.
    bool start();
    void stop();

private:
    void run();

    int listenFd_;
    int wake_ = -1; // an eventfd that ends the poll at once
    Settings settings_;
    Room room_;
    HandOver handOver_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};
