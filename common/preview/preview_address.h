// Where the preview listens: --preview[=[ADDRESS:]PORT].
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct PreviewAddress {
    std::string address = "127.0.0.1"; // numeric IPv4, or IPv6 without brackets
    uint16_t port = 8080;              // 0: any free port
    bool ipv6 = false;
    bool loopback = true;
};

// The address of --preview's value: "PORT", "ADDRESS:PORT" (ADDRESS a
// numeric IPv4 address or localhost, which is 127.0.0.1) or "[IPV6]:PORT";
// none for the default. Nothing, with the reason in
// `error`, for a value that is none of them.
std::optional<PreviewAddress> parsePreviewAddress(const std::optional<std::string>& value, std::string& error);

// "http://ADDRESS:PORT/", with IPv6 in brackets.
std::string previewUrl(const PreviewAddress& address);
