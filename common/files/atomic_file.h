// Files that appear complete or not at all: written under a temporary name
// in the same directory, then renamed to the final name.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

// The temporary names of a final name are "<head>.partial-XXXXXX" in the
// final name's directory: head is the start of the final name's last
// element (at most kTemporaryHeadLength bytes) and XXXXXX six random
// letters or digits. So a temporary name stays short whatever the final
// name's length (up to the file system's limit), never ends in the final
// name's extension, and still shows which file was being written.
constexpr size_t kTemporaryHeadLength = 40;
constexpr const char* kTemporaryMarker = ".partial-";
constexpr size_t kTemporaryRandomLength = 6;

// The part every temporary name of finalName starts with, directory included.
std::string temporaryNamePrefixFor(const std::string& finalName);
// True when name (a last path element) is a temporary name of a final name
// whose last element is finalBaseName.
bool isTemporaryNameOf(const std::string& name, const std::string& finalBaseName);
// When name is a temporary name of any file: the head it starts with.
bool temporaryNameHead(const std::string& name, std::string& head);

// Removes the temporary files in the working directory that a writer which
// was killed left behind, of the final names for which isOurs(head) holds
// (head: the start of the final name the temporary name keeps). For a
// program at its start, when none of them can still be in use.
void removeTemporaryFiles(const std::function<bool(const std::string& head)>& isOurs);

// Six random letters or digits: a different choice at every call.
std::string randomNameSuffix();

// Writes all size bytes to fd, going on after a short write or an
// interruption; false with errno telling why (ENOSPC when nothing more
// can be written and the system gave no reason).
bool writeWhole(int fd, const void* data, size_t size);

// ".bmp" of "Frame-000001-IMAGE0.bmp": the last path element's extension,
// empty when it has none.
std::string fileNameExtension(const std::string& name);

// Writes size bytes to a new temporary file (O_CREAT | O_EXCL | O_NOFOLLOW,
// so nothing already there, a planted symbolic link included, is ever
// written through) and renames it to finalName; a symbolic link under the
// final name is replaced, not followed. Every write is checked; on failure
// the temporary file is removed, finalName is left as it was, and false is
// returned with errno telling why.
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

// writeFileAtomically in two steps, for writers that write several files at
// once and give them their final names in an order of their own: write()
// leaves the complete file under a temporary name, commit() renames it.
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
    bool write(const ByteSpan* pieces, size_t count);
    // False with errno set when the rename fails; the temporary file is
    // removed then.
    bool commit();

    const std::string& finalName() const { return finalName_; }

private:
    std::string finalName_;
    std::string temporaryName_;
    bool staged_ = false; // written and not yet renamed
};
