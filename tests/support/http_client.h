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

// A TCP connection to 127.0.0.1:port; closed when it goes.
class TestConnection {
public:
    explicit TestConnection(uint16_t port);
    ~TestConnection();
    TestConnection(const TestConnection&) = delete;
    TestConnection& operator=(const TestConnection&) = delete;

    bool connected() const { return fd_ >= 0; }
    // False when the server has closed or refused it.
    bool send(const std::string& bytes);
    // What comes within `timeout`, until the server closes (closed() then)
    // or `enough` bytes have come (0: no such bound).
    std::string receive(std::chrono::milliseconds timeout, size_t enough = 0);
    bool closed() const { return closed_; }

private:
    int fd_ = -1;
    bool closed_ = false;
};

// One request ("GET", "/state") as HTTP/1.0, whose answer ends with the
// connection; the time-out bounds the wait.
HttpAnswer httpRequest(uint16_t port, const std::string& method, const std::string& path,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The bodies of the parts of a multipart answer received so far, each
// whole (by its Content-Length).
std::vector<std::string> multipartParts(const std::string& body);
