// What a capture and its preview's process agree on when the process is
// started: the descriptors it is given, the line it answers with once it
// listens (or why it cannot), and the byte that tells it to begin.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The descriptors of the preview's process, as the capture hands them over.
constexpr int kPreviewControlFd = 3; // read: the begin byte; its end ends the process
constexpr int kPreviewReportFd = 4;  // write: the one line below
constexpr int kPreviewWordFd = 5;    // the channel's control memory
constexpr int kPreviewDataFd = 6;    // the channel's data memory
constexpr int kPreviewFirstUnusedFd = 7;

// Written to kPreviewControlFd once the channel's data is in place.
constexpr char kPreviewBegin = 'g';

// The report: "port N" once listening at port N, "error LINE" with the one
// line that says why it cannot.
std::string previewListeningReport(uint16_t port);
std::string previewFailureReport(const std::string& line);
// The port of a report, or none with its line in `error` (a report that is
// neither form is said as such).
std::optional<uint16_t> portOfPreviewReport(const std::string& report, std::string& error);

// The value of --preview that gives this address (IPv6 in brackets).
std::string previewAddressArgument(const std::string& address, bool ipv6, uint16_t port);

// RIG_PREVIEW_MB: the most memory the preview's process may take, in MB;
// kDefaultPreviewMb when unset or empty, none (with the line in `error`)
// when it is not a whole number from kLeastPreviewMb to kMostPreviewMb.
constexpr uint64_t kDefaultPreviewMb = 512;
constexpr uint64_t kLeastPreviewMb = 64;
constexpr uint64_t kMostPreviewMb = 1048576;
std::optional<uint64_t> previewMemoryMb(const char* value, std::string& error);
