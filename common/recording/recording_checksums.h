// checksums.xxh128: the checksum of every file of a recording that is whole
// (device_info first, then each raw frame file once it has its final name,
// in frame order), one line each in the form of xxh128sum, so that
// `xxh128sum -c checksums.xxh128` checks a recording with a standard tool:
// 32 hex digits, two spaces, the file's name, a line feed. The capture
// appends each line with a write of its own, so a capture killed at any
// moment leaves complete lines that are true and at most one torn line at
// the end. A reader takes every complete line it understands.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "files/append_only_file.h"
#include "files/file_digest.h"

constexpr const char* kChecksumsFileName = "checksums.xxh128";

// "<digest>  <name>\n"; name is one of the recording's own names, which
// xxh128sum takes as they are (no backslash, no line feed).
std::string checksumLine(const std::string& name, const FileDigest& digest);

class ChecksumsWriter {
public:
    // Creates the file as a new file (a capture only starts in a directory
    // without a recording: anything under the name is refused). False with
    // errno telling why.
    bool create();
    // False when the line could not be written completely; errno tells why.
    bool append(const std::string& name, const FileDigest& digest);

private:
    AppendOnlyFile file_;
};

// What a recording's checksums.xxh128 says, by file name.
struct RecordingChecksums {
    std::map<std::string, FileDigest> byName;

    // The checksum of `name`, when the file has a line.
    const FileDigest* of(const std::string& name) const;
};

// The checksums of the recording in `directory` ("." for the working
// directory); nothing when it has no checksums.xxh128 (or it cannot be read:
// the files are then judged without it).
std::optional<RecordingChecksums> readRecordingChecksums(const std::string& directory = ".");

// The reason a file whose bytes do not match its line is damage.
constexpr const char* kChecksumMismatchReason = "its bytes differ from the checksum the capture wrote";
