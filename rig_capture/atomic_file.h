// Files that appear complete or not at all: written under a temporary name
// in the same directory, then renamed to the final name.
#pragma once

#include <cstddef>
#include <string>

// The temporary name of finalName while it is being written. It never ends
// in ".bmp", so nothing that looks for frame files ever picks it up.
std::string temporaryNameFor(const std::string& finalName);

// Writes size bytes to the temporary name and renames it to finalName.
// Every step is checked; on failure the temporary file is removed, finalName
// is left as it was, and false is returned.
bool writeFileAtomically(const std::string& finalName, const unsigned char* data, size_t size);
