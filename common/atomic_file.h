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

// writeFileAtomically in two steps, for writers that write several files at
// once and give them their final names in an order of their own: write()
// leaves the complete file under the temporary name, commit() renames it.
// A staged file that is never committed is removed with the object.
class StagedFile {
public:
    explicit StagedFile(const std::string& finalName);
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // False with errno set, and nothing left behind, when the file cannot be
    // written completely.
    bool write(const unsigned char* data, size_t size);
    // False with errno set when the rename fails; the temporary file is
    // removed then.
    bool commit();

    const std::string& finalName() const { return finalName_; }

private:
    std::string finalName_;
    std::string temporaryName_;
    bool staged_ = false; // written and not yet renamed
};
