/*
 * Talks to a server on the loopback address through a plain blocking socket and takes its answers
 * apart. TestConnection owns the socket: it connects in its constructor, and both receive methods
 * share one loop that waits with poll() against a single deadline. httpRequest() puts these
 * together for a simple exchange and hands the raw text to parseHttpAnswer(). The multipart
 * functions work on a body already received and stop at the first part that is not whole, so they
 * can be used on a stream that is still running.
 */
#include "http_client.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cerrno>
#include <limits>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// Walks the head line by line; the first line can only give the status, later ones count as
// headers if they have a colon. Without a blank line the whole text is taken as head and the body
// stays empty.
HttpAnswer parseHttpAnswer(const std::string& raw)
{
    HttpAnswer answer;
    const size_t headEnd = raw.find("\r\n\r\n");
    const std::string head = raw.substr(0, headEnd);
    size_t lineStart = 0;
    bool first = true;
    // The last line ends at head.size(), which puts lineStart two past it and ends the loop. Empty
    // input gets one pass with an empty line and keeps status 0.
    while (lineStart <= head.size()) {
        size_t lineEnd = head.find("\r\n", lineStart);
        if (lineEnd == std::string::npos)
            lineEnd = head.size();
        const std::string line = head.substr(lineStart, lineEnd - lineStart);
        if (first) {
            // In "HTTP/1.0 200" the version and the space take 9 characters and the code the next
            // 3, hence at least 12.
            if (line.rfind("HTTP/", 0) == 0 && line.size() >= 12)
                answer.status = std::atoi(line.substr(9, 3).c_str());
            first = false;
        } else if (const size_t colon = line.find(':'); colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            const size_t valueStart = line.find_first_not_of(' ', colon + 1);
            // A repeated header keeps its last value.
            answer.headers[name] = valueStart == std::string::npos ? "" : line.substr(valueStart);
        }
        lineStart = lineEnd + 2;
    }
    if (headEnd != std::string::npos)
        answer.body = raw.substr(headEnd + 4);
    return answer;
}

TestConnection::TestConnection(uint16_t port, const Options& options)
{
    fd_ = ::socket(options.ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return;
    // This comes before connect() because the TCP handshake settles the window scaling from the
    // buffer size.
    if (options.receiveBuffer > 0)
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &options.receiveBuffer, sizeof options.receiveBuffer);
    // The local port stays 0, so the system picks a free one and only the address is fixed.
    if (!options.source.empty() && !options.ipv6) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        if (inet_pton(AF_INET, options.source.c_str(), &local.sin_addr) != 1 ||
            ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            ::close(fd_);
            // -1 makes connected() false and keeps the destructor from closing the descriptor a
            // second time.
            fd_ = -1;
            return;
        }
    }
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (options.ipv6) {
        auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
        address->sin6_family = AF_INET6;
        address->sin6_port = htons(port);
        address->sin6_addr = in6addr_loopback;
        length = sizeof *address;
    } else {
        auto* address = reinterpret_cast<sockaddr_in*>(&storage);
        address->sin_family = AF_INET;
        address->sin_port = htons(port);
        address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof *address;
    }
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

TestConnection::~TestConnection()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool TestConnection::send(const std::string& bytes)
{
    size_t done = 0;
    while (fd_ >= 0 && done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE could
        // end the test process.
        const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return fd_ >= 0;
}

// `enough` only stops further reads: the last one may bring more than was asked for, and all of it
// is returned.
std::string TestConnection::receive(std::chrono::milliseconds timeout, size_t enough)
{
    return receiveUntil(timeout, enough, std::numeric_limits<size_t>::max());
}

// As both bounds are the same, what lies beyond `most` stays in the socket for a later call. With
// 100000, the first read asks for 65536 bytes and, if it gets them, the second for 34464.
std::string TestConnection::receiveAtMost(size_t most, std::chrono::milliseconds timeout)
{
    return receiveUntil(timeout, most, most);
}

std::string TestConnection::receiveUntil(std::chrono::milliseconds timeout, size_t enough, size_t most)
{
    std::string received;
    // One deadline for the whole call, so a server that sends in small drips cannot prolong it.
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (fd_ >= 0 && !closed_ && (enough == 0 || received.size() < enough)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd ready{fd_, POLLIN, 0};
        const int n = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        char buffer[65536];
        const ssize_t got = ::recv(fd_, buffer, std::min(sizeof buffer, most - received.size()), 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            // This stays set, so later receives return empty at once.
            closed_ = true; // ended, or reset
            break;
        }
        received.append(buffer, static_cast<size_t>(got));
    }
    return received;
}

HttpAnswer httpRequest(uint16_t port, const std::string& method, const std::string& path,
                       std::chrono::milliseconds timeout)
{
    TestConnection connection(port);
    // hostHeader() ends its own line; the extra line break is the blank line that ends the
    // request's head. If the connection failed, send() is false and the answer has status 0.
    if (!connection.send(method + " " + path + " HTTP/1.0\r\n" + hostHeader(port) + "\r\n"))
        return HttpAnswer{};
    return parseHttpAnswer(connection.receive(timeout));
}

std::string hostHeader(uint16_t port)
{
    return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
}

std::vector<MultipartPart> multipartPartsWithHeaders(const std::string& body)
{
    std::vector<MultipartPart> parts;
    // Parts are found by this header line, not by the multipart marker. Reading starts after it,
    // so Content-Type itself is missing from a part's headers.
    const std::string boundary = "\r\nContent-Type: image/jpeg\r\n";
    for (size_t at = body.find(boundary); at != std::string::npos;) {
        const size_t headStart = at + boundary.size();
        const size_t headEnd = body.find("\r\n\r\n", headStart);
        if (headEnd == std::string::npos)
            break;
        // parseHttpAnswer() uses up the first line for the status, so a made-up status line goes
        // in front to keep the part's first header.
        const HttpAnswer head = parseHttpAnswer("HTTP/1.1 200 part\r\n" + body.substr(headStart, headEnd + 4 - headStart));
        const auto length = head.headers.find("content-length");
        if (length == head.headers.end())
            break;
        const size_t size = std::stoul(length->second);
        if (headEnd + 4 + size > body.size())
            break;
        parts.push_back(MultipartPart{head.headers, body.substr(headEnd + 4, size)});
        // Searching on from behind the body keeps image bytes that look like a header from being
        // taken for a part.
        at = body.find(boundary, headEnd + 4 + size);
    }
    return parts;
}

// Finds each part by its Content-Length, whatever its type, with the name matched in exactly this
// spelling.
std::vector<std::string> multipartParts(const std::string& body)
{
    std::vector<std::string> parts;
    const std::string length = "Content-Length: ";
    for (size_t at = body.find(length); at != std::string::npos; at = body.find(length, at)) {
        const size_t start = body.find("\r\n\r\n", at);
        if (start == std::string::npos)
            break;
        // stoul stops at the line break after the digits. For "Content-Length: 5\r\n\r\nhello"
        // start is 17 and the body runs from 21 to 26, the end of the text; with one byte less the
        // part would be left out.
        const size_t size = std::stoul(body.substr(at + length.size()));
        if (start + 4 + size > body.size())
            break;
        parts.push_back(body.substr(start + 4, size));
        at = start + 4 + size;
    }
    return parts;
}
