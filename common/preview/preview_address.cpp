/*
 * Turns the optional value of --preview into an address to listen on, and an address into a URL.
 * parsePreviewAddress() starts from the defaults, splits the text into host and port, and checks
 * the port before the host, so an absent host keeps the default address. Apart from localhost, a
 * host must be numeric, so no name is looked up.
 */
#include "preview/preview_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cctype>
#include "base/printable_text.h"

namespace {

std::optional<uint16_t> parsePort(const std::string& text)
{
    // The length bound comes before std::stoul, which can then neither throw nor overflow: "99999"
    // is converted and refused below, while "00080" gives 80.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const unsigned long port = std::stoul(text);
    if (port > 65535)
        return std::nullopt;
    return static_cast<uint16_t>(port);
}

bool isLocalhost(const std::string& host)
{
    const std::string name = "localhost";
    if (host.size() != name.size())
        return false;
    for (size_t i = 0; i < host.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(host[i])) != name[i])
            return false;
    }
    return true;
}

} // namespace

std::optional<PreviewAddress> parsePreviewAddress(const std::optional<std::string>& value, std::string& error)
{
    PreviewAddress parsed;
    if (!value)
        return parsed;
    const std::string& text = *value;
    std::string host;
    std::string port = text;
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find("]:");
        if (close == std::string::npos) {
            error = "--preview takes [ADDRESS:]PORT, not \"" + printable(text) + "\"";
            return std::nullopt;
        }
        // For "[::1]:9000", close is 4: the host is the 3 characters after the bracket and the
        // port starts at index 6.
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
        parsed.ipv6 = true;
    } else if (const size_t colon = text.rfind(':'); colon != std::string::npos) {
        // An unbracketed "::1:80" splits at its last colon and then fails as an IPv4 address.
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    const std::optional<uint16_t> number = parsePort(port);
    if (!number) {
        error = "--preview takes [ADDRESS:]PORT with a PORT from 0 to 65535, not \"" + printable(text) + "\"";
        return std::nullopt;
    }
    parsed.port = *number;
    // ":9000" keeps the default address, but "[]:9000" goes on and fails as an IPv6 one.
    if (host.empty() && !parsed.ipv6)
        return parsed;
    if (parsed.ipv6) {
        in6_addr address{};
        if (inet_pton(AF_INET6, host.c_str(), &address) != 1) {
            error = "--preview: \"" + printable(host) + "\" is no IPv6 address";
            return std::nullopt;
        }
        parsed.loopback = IN6_IS_ADDR_LOOPBACK(&address);
    } else if (isLocalhost(host)) {
        // The name of this machine alone: its IPv4 loopback address, which
        // every system's localhost has.
        return parsed;
    } else {
        in_addr address{};
        if (inet_pton(AF_INET, host.c_str(), &address) != 1) {
            error = "--preview: \"" + printable(host) +
                    "\" is neither localhost nor a numeric IPv4 address (an IPv6 one goes in brackets)";
            return std::nullopt;
        }
        parsed.loopback = (ntohl(address.s_addr) >> 24) == 127;
    }
    parsed.address = host;
    return parsed;
}

std::string previewUrl(const PreviewAddress& address)
{
    const std::string host = address.ipv6 ? "[" + address.address + "]" : address.address;
    return "http://" + host + ":" + std::to_string(address.port) + "/";
}
