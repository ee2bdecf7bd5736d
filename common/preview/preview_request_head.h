// The head of a request as it comes off the socket, judged before the HTTP
// server library sees it: what the library would answer itself is answered
// here, with the headers every answer of the preview carries, and a request
// for another host's name is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// What a `Host` header may name: this machine as the client reached it.
struct PreviewHosts {
    uint16_t port = 0;                 // the port served
    std::vector<std::string> addresses; // numeric, IPv6 without brackets
};

struct RequestHeadCheck {
    enum class Outcome {
        Incomplete, // more is to come
        Complete,   // whole and acceptable: the server answers it
        Refused,    // answered here with `status`
    };
    Outcome outcome = Outcome::Incomplete;
    unsigned status = 0;
    std::string reason; // a line for the answer's body
    bool head = false;  // a HEAD request: the refusal has no body
};

// `bytes`: what has come so far on a new connection. A head longer than
// `limit` bytes is refused (414 while its request line has not ended, 431
// after).
RequestHeadCheck checkRequestHead(std::string_view bytes, size_t limit, const PreviewHosts& hosts);

// True when `host` (a Host header's value) names one of `hosts`' addresses,
// 127.0.0.1, [::1] or localhost, with the port served (or none when it is 80).
bool hostIsServed(std::string_view host, const PreviewHosts& hosts);

// A whole answer of the preview's own for a refusal: its status line, the
// headers every answer carries, "Connection: close", and the reason.
std::string refusalAnswer(const RequestHeadCheck& refusal);

// The headers that every answer carries: nothing kept in a cache, nothing
// read as another type.
constexpr const char kNoStore[] = "no-store";
constexpr const char kNoSniff[] = "nosniff";
