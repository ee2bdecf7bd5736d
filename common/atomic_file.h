// Files that appear complete or not at all: written under a temporary name
// in the same directory, then renamed to the final name.
#pragma once

#include <cstddef>
#include <string>

// The temporary name of finalName while it is being written. It never ends
// in the final name's extension, so nothing that looks for image files ever
// picks it up.
std::string temporaryNameFor(const std::string& finalName);

// Writes size bytes to the temporary name and renames it to finalName.
// The temporary file is always a new file (O_EXCL, O_NOFOLLOW): a leftover
// or a symbolic link under that name is removed, never written through; a
// symbolic link under the final name is replaced, not followed. Every write
// is checked; on failure the temporary file is removed, finalName is left
// as it was, and false is returned with errno telling why.
bool writeFileAtomically(const std::string& finalName, const unsigned char* data, size_t size);

// A run of bytes that a file is written from, in place.
struct ByteSpan {
    const unsigned char* data;
    size_t size;
};

// The same for a file made of `count` pieces, written one after the other
// from where they lie (gathered writes, no copy into one buffer). Pieces may
// be empty.
bool writeFileAtomically(const std::string& finalName, const ByteSpan* pieces, size_t count);
