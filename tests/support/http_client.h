// A small HTTP client over a plain socket for the preview's tests: whole
// answers, raw bytes for hostile requests, and connections left open.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct HttpAnswer {
    int status = 0; // 0 when no status line came
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
};

// The answer in `raw`, as far as it came.
HttpAnswer parseHttpAnswer(const std::string& raw);

// A TCP connection to 127.0.0.1:port (or [::1]:port); closed when it goes.
class TestConnection {
public:
    struct Options {
        bool ipv6 = false;     // to [::1]
        int receiveBuffer = 0; // the socket's receive buffer, set before it connects (0: the system's)
        std::string source;    // the local address to connect from (IPv4; empty: any)
    };
    explicit TestConnection(uint16_t port) : TestConnection(port, Options{}) {}
    TestConnection(uint16_t port, const Options& options);
    ~TestConnection();
    TestConnection(const TestConnection&) = delete;
    TestConnection& operator=(const TestConnection&) = delete;

    bool connected() const { return fd_ >= 0; }
    // False when the server has closed or refused it.
    bool send(const std::string& bytes);
    // What comes within `timeout`, until the server closes (closed() then)
    // or `enough` bytes have come (0: no such bound).
    std::string receive(std::chrono::milliseconds timeout, size_t enough = 0);
    // At most `most` bytes, of what comes within `timeout`.
    std::string receiveAtMost(size_t most, std::chrono::milliseconds timeout);
    bool closed() const { return closed_; }

private:
    std::string receiveUntil(std::chrono::milliseconds timeout, size_t enough, size_t most);

    int fd_ = -1;
    bool closed_ = false;
};

// One request ("GET", "/state") as HTTP/1.0 with the Host 127.0.0.1:port,
// whose answer ends with the connection; the time-out bounds the wait.
HttpAnswer httpRequest(uint16_t port, const std::string& method, const std::string& path,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));

// "Host: 127.0.0.1:PORT\r\n", the header of a request from this machine.
std::string hostHeader(uint16_t port);

// The bodies of the parts of a multipart answer received so far, each
// whole (by its Content-Length).
std::vector<std::string> multipartParts(const std::string& body);

// The parts of a multipart answer received so far, each whole, with the
// headers of each (names in lower case).
struct MultipartPart {
    std::map<std::string, std::string> headers;
    std::string body;
};
std::vector<MultipartPart> multipartPartsWithHeaders(const std::string& body);
