/*
 * Judges the raw bytes of a request's head and words the answer to a refused one. checkRequestHead
 * walks the lines that have come so far: the first non-empty one goes to requestLineRefusal,
 * header lines are checked one by one, and the empty line that ends the head settles the Host
 * through hostIsServed. Nothing is kept between calls, so a caller passes the bytes from their
 * beginning each time more have arrived. The first refusal found decides the outcome, and
 * refusalAnswer turns it into a whole HTTP answer.
 */
#include "preview/preview_request_head.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <optional>

namespace {

using Outcome = RequestHeadCheck::Outcome;

// `head` stays false while the method is not known, so the refusal of an unreadable request line
// carries a body.
RequestHeadCheck refused(unsigned status, std::string reason, bool head = false)
{
    RequestHeadCheck check;
    check.outcome = Outcome::Refused;
    check.status = status;
    check.reason = std::move(reason);
    check.head = head;
    return check;
}

// A token's bytes (RFC 9110's tchar): method and header names.
bool isTokenByte(unsigned char c)
{
    // strchr also finds the string's closing NUL, so a NUL counts as a token byte here: callers
    // run holdsControlByte over the line first.
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool isToken(std::string_view text)
{
    if (text.empty())
        return false;
    for (const char c : text) {
        if (!isTokenByte(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Bytes no line of a head may hold: every control byte but a tab (and the
// carriage return that ends a line, taken off before).
bool holdsControlByte(std::string_view line, bool tabAllowed)
{
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && !(tabAllowed && byte == '\t')) || byte == 0x7f)
            return true;
    }
    return false;
}

// The request line: METHOD SP TARGET SP HTTP/1.x. Empty when acceptable;
// `head` tells whether it asks for HEAD.
std::optional<RequestHeadCheck> requestLineRefusal(std::string_view line, bool& http11, bool& head)
{
    if (holdsControlByte(line, false))
        return refused(400, "The request line holds a control byte");
    // Exactly two spaces are wanted. In "GET / HTTP/1.1" first is 3 and second is 5, so the target
    // is the one byte "/"; a missing or a third space refuses the line.
    const size_t first = line.find(' ');
    const size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos)
        return refused(400, "Not an HTTP request line");
    const std::string_view method = line.substr(0, first);
    const std::string_view target = line.substr(first + 1, second - first - 1);
    const std::string_view version = line.substr(second + 1);
    // Set before the checks below, so that their refusals of a HEAD request go out without a body.
    head = method == "HEAD";
    if (!isToken(method) || target.empty() || target.front() != '/')
        return refused(400, "Not an HTTP request line", head);
    if (version == "HTTP/1.1") {
        http11 = true;
    } else if (version != "HTTP/1.0") {
        // A well-formed version that is not spoken here, such as HTTP/2.0, gets 505; anything
        // else, such as "http/1.1", gets 400.
        const bool looksLikeVersion = version.size() == 8 && version.substr(0, 5) == "HTTP/" &&
                                      version[5] >= '0' && version[5] <= '9' && version[6] == '.' &&
                                      version[7] >= '0' && version[7] <= '9';
        if (looksLikeVersion)
            return refused(505, "Only HTTP/1.0 and HTTP/1.1", head);
        return refused(400, "Not an HTTP request line", head);
    }
    return std::nullopt;
}

bool parsePort(std::string_view text, uint16_t& port)
{
    // Five digits keep the sum at 99999 or below, so it cannot overflow before the range check.
    // 65535 passes, 65536 does not, and `port` is left as it was on failure.
    if (text.empty() || text.size() > 5)
        return false;
    unsigned long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (value > 65535)
        return false;
    port = static_cast<uint16_t>(value);
    return true;
}

bool sameIpv6(const std::string& a, const in6_addr& b)
{
    // Compares parsed bytes, not text, so that "0:0:0:0:0:0:0:1" equals "::1". An IPv4 entry among
    // the served addresses does not parse here and so does not match.
    in6_addr parsed{};
    return inet_pton(AF_INET6, a.c_str(), &parsed) == 1 && std::memcmp(&parsed, &b, sizeof parsed) == 0;
}

bool sameIpv4(const std::string& a, const in_addr& b)
{
    in_addr parsed{};
    return inet_pton(AF_INET, a.c_str(), &parsed) == 1 && parsed.s_addr == b.s_addr;
}

} // namespace

bool hostIsServed(std::string_view host, const PreviewHosts& hosts)
{
    host = trimmed(host);
    std::string_view name = host;
    std::string_view portText;
    bool bracketed = false;
    if (!host.empty() && host.front() == '[') {
        const size_t close = host.find(']');
        if (close == std::string_view::npos)
            return false;
        // For "[::1]:8080" close is 4, the name is "::1" and the rest is ":8080".
        name = host.substr(1, close - 1);
        const std::string_view rest = host.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return false;
            portText = rest.substr(1);
            if (portText.empty())
                return false;
        }
        bracketed = true;
    } else if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) {
        name = host.substr(0, colon);
        portText = host.substr(colon + 1);
        // A colon with nothing after it is refused here, because further down an empty portText
        // stands for the default port.
        if (portText.empty())
            return false;
    }
    uint16_t port = 80; // a Host without a port names the default one
    if (!portText.empty() && !parsePort(portText, port))
        return false;
    if (port != hosts.port || name.empty())
        return false;
    const std::string literal(name);
    if (bracketed) {
        // Within brackets only an IPv6 literal counts: "[localhost]" does not parse and is
        // refused.
        in6_addr address{};
        if (inet_pton(AF_INET6, literal.c_str(), &address) != 1)
            return false;
        if (IN6_IS_ADDR_LOOPBACK(&address))
            return true;
        for (const std::string& served : hosts.addresses) {
            if (sameIpv6(served, address))
                return true;
        }
        return false;
    }
    if (equalsIgnoringCase(name, "localhost"))
        return true;
    // No name is looked up: one other than localhost fails to parse and is refused, even if it
    // resolves to this machine.
    in_addr address{};
    if (inet_pton(AF_INET, literal.c_str(), &address) != 1)
        return false;
    if (ntohl(address.s_addr) == INADDR_LOOPBACK)
        return true;
    for (const std::string& served : hosts.addresses) {
        if (sameIpv4(served, address))
            return true;
    }
    return false;
}

RequestHeadCheck checkRequestHead(std::string_view bytes, size_t limit, const PreviewHosts& hosts)
{
    // A NUL anywhere is refused at once, even before the head has ended: a
    // library reading it as a C string would see a shorter request.
    const std::string_view within = bytes.substr(0, limit);
    bool requestLineSeen = false;
    bool http11 = false;
    bool head = false;
    int hostCount = 0;
    // A view into `bytes`, like the other slices here, so the caller's buffer must stay unchanged
    // during the call.
    std::string_view host;
    size_t at = 0;
    for (;;) {
        const size_t end = within.find('\n', at);
        if (end == std::string_view::npos)
            break;
        std::string_view line = within.substr(at, end - at);
        at = end + 1;
        // A bare line feed ends a line as well as CR LF does. Only one carriage return is taken
        // off; another one left in the line is refused as a control byte.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!requestLineSeen) {
            if (line.empty())
                continue; // empty lines before a request are passed over
            if (std::optional<RequestHeadCheck> refusal = requestLineRefusal(line, http11, head))
                return *refusal;
            requestLineSeen = true;
            continue;
        }
        if (line.empty()) {
            // The head's end.
            if (hostCount > 1)
                return refused(400, "More than one Host", head);
            // HTTP/1.0 may leave Host out and then passes without a check of the name; a Host that
            // it does send is checked like any other.
            if (hostCount == 0 && http11)
                return refused(400, "HTTP/1.1 without Host", head);
            if (hostCount == 1 && !hostIsServed(host, hosts))
                return refused(421, "This server answers only for the address it serves and for localhost", head);
            RequestHeadCheck check;
            check.outcome = Outcome::Complete;
            check.head = head;
            return check;
        }
        if (line.front() == ' ' || line.front() == '\t')
            return refused(400, "A folded header line", head);
        if (holdsControlByte(line, true))
            return refused(400, "A header holds a control byte", head);
        const size_t colon = line.find(':');
        // The name must run right up to the colon: "Host : x" is refused, since a space is no
        // token byte.
        if (colon == std::string_view::npos || !isToken(line.substr(0, colon)))
            return refused(400, "A malformed header line", head);
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = trimmed(line.substr(colon + 1));
        if (equalsIgnoringCase(name, "Host")) {
            ++hostCount;
            // A repeated Host overwrites the one before; the count refuses the head at its end, so
            // it does not matter which one stayed.
            host = value;
        } else if ((equalsIgnoringCase(name, "Content-Length") && value != "0") ||
                   equalsIgnoringCase(name, "Transfer-Encoding")) {
            // The length is compared as text, so "0" is the one value that passes and "00" is
            // refused. Transfer-Encoding is refused whatever its value.
            return refused(413, "No request takes a body", head);
        }
    }
    // Not ended yet: a NUL or a control byte in the line still coming is
    // refused now, not once it has ended.
    const std::string_view rest = within.substr(at);
    if (rest.find('\0') != std::string_view::npos)
        return refused(400, requestLineSeen ? "A header holds a control byte" : "The request line holds a control byte",
                       head);
    // Reached only when no empty line ended the head within `limit` bytes, so a head of exactly
    // `limit` bytes still completes.
    if (bytes.size() >= limit)
        return refused(requestLineSeen ? 431 : 414,
                       requestLineSeen ? "The request's headers are too large" : "The request line is too long", head);
    return RequestHeadCheck{};
}

std::string refusalAnswer(const RequestHeadCheck& refusal)
{
    const char* phrase = "Bad Request";
    // checkRequestHead does not set 408 or 503 itself: they come from a caller that fills in its
    // own check. A status not listed keeps the phrase of 400, so a new one needs its case here.
    switch (refusal.status) {
    case 408: phrase = "Request Timeout"; break;
    case 413: phrase = "Content Too Large"; break;
    case 414: phrase = "URI Too Long"; break;
    case 421: phrase = "Misdirected Request"; break;
    case 431: phrase = "Request Header Fields Too Large"; break;
    case 503: phrase = "Service Unavailable"; break;
    case 505: phrase = "HTTP Version Not Supported"; break;
    default: break;
    }
    const std::string body = refusal.reason + "\n";
    std::string answer = "HTTP/1.1 " + std::to_string(refusal.status) + " " + phrase + "\r\n";
    answer += "Content-Type: text/plain; charset=utf-8\r\n";
    // Counts the body with its newline, for HEAD too: the header then tells the length that the
    // body would have had.
    answer += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    answer += std::string("Cache-Control: ") + kNoStore + "\r\n";
    answer += std::string("X-Content-Type-Options: ") + kNoSniff + "\r\n";
    if (refusal.status == 503)
        answer += "Retry-After: 1\r\n";
    answer += "Connection: close\r\n\r\n";
    if (!refusal.head)
        answer += body;
    return answer;
}
