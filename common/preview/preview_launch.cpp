/*
 * Writes and reads the short texts that pass between the capture and its preview's process, and
 * checks the memory setting. The two report writers and portOfPreviewReport must agree on the
 * "port " and "error " prefixes, since the reader picks its branch by them.
 */
#include "preview/preview_launch.h"

#include <cerrno>
#include <cstdlib>

#include "base/printable_text.h"

std::string previewListeningReport(uint16_t port)
{
    return "port " + std::to_string(port) + "\n";
}

std::string previewFailureReport(const std::string& line)
{
    std::string report = "error " + line;
    // The reader takes one line, so newlines inside the message become spaces and the only one
    // left is the end mark.
    for (char& c : report)
        if (c == '\n')
            c = ' ';
    return report + "\n";
}

std::optional<uint16_t> portOfPreviewReport(const std::string& report, std::string& error)
{
    std::string line = report;
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    if (line.rfind("error ", 0) == 0) {
        error = line.substr(6);
        return std::nullopt;
    }
    // Five characters of prefix and one to five digits: "port 8080" is 9 long, "port 65535" is 10.
    if (line.rfind("port ", 0) == 0 && line.size() > 5 && line.size() <= 10) {
        char* end = nullptr;
        errno = 0;
        const unsigned long port = std::strtoul(line.c_str() + 5, &end, 10);
        // Anything left after the number, as in "port 80x", is refused, and so is port 0.
        if (errno == 0 && *end == '\0' && port > 0 && port <= 65535)
            return static_cast<uint16_t>(port);
    }
    error = "The preview's process did not say where it listens (" + printable(line) + ")";
    return std::nullopt;
}

std::string previewAddressArgument(const std::string& address, bool ipv6, uint16_t port)
{
    return (ipv6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

std::optional<uint64_t> previewMemoryMb(const char* value, std::string& error)
{
    if (value == nullptr || *value == '\0')
        return kDefaultPreviewMb;
    uint64_t megabytes = 0;
    bool whole = true;
    for (const char* c = value; *c != '\0' && whole; ++c) {
        // The bound is tested before the next digit is added, so the value stays below about ten
        // times the maximum and cannot overflow however long the text is.
        whole = *c >= '0' && *c <= '9' && megabytes <= kMostPreviewMb;
        if (whole)
            megabytes = megabytes * 10 + static_cast<uint64_t>(*c - '0');
    }
    if (!whole || megabytes < kLeastPreviewMb || megabytes > kMostPreviewMb) {
        error = "RIG_PREVIEW_MB=" + printable(value) + " is not a whole number from " +
                std::to_string(kLeastPreviewMb) + " to " + std::to_string(kMostPreviewMb);
        return std::nullopt;
    }
    return megabytes;
}
