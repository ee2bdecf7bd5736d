// The checksum of a file's bytes, XXH3 with 128 bits (libxxhash), in the
// form xxh128sum prints and checks: 32 lower-case hex digits, the canonical
// (big-endian) bytes of the hash. Made from the bytes as they are written,
// never by reading a file back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

struct FileDigest {
    uint64_t high = 0;
    uint64_t low = 0;

    bool operator==(const FileDigest& other) const { return high == other.high && low == other.low; }
    bool operator!=(const FileDigest& other) const { return !(*this == other); }
    // 32 lower-case hex digits.
    std::string hex() const;
    // From 32 hex digits (either case); nothing for anything else.
    static std::optional<FileDigest> fromHex(const std::string& text);
};

// The digest of bytes that come in pieces, in their order.
class DigestOfPieces {
public:
    // Throws std::bad_alloc when the hash's state cannot be had.
    DigestOfPieces();
    ~DigestOfPieces();
    DigestOfPieces(const DigestOfPieces&) = delete;
    DigestOfPieces& operator=(const DigestOfPieces&) = delete;

    // Starts over, for the next file.
    void reset();
    void add(const void* data, size_t size);
    FileDigest digest() const;

private:
    struct State;
    State* state_;
};

// The digest of one run of bytes.
FileDigest digestOf(const void* data, size_t size);
