#include "recording/recording_checksums.h"

#include "files/input_file.h"

namespace {

// A recording's own names are short; a longer line is none of its lines.
constexpr size_t kMaxLineBytes = 4096;
constexpr size_t kDigestDigits = 32;

} // namespace

std::string checksumLine(const std::string& name, const FileDigest& digest)
{
    return digest.hex() + "  " + name + "\n";
}

bool ChecksumsWriter::create()
{
    return file_.create(kChecksumsFileName);
}

bool ChecksumsWriter::append(const std::string& name, const FileDigest& digest)
{
    // One write: the line reaches the file now or the failure is seen now.
    const std::string line = checksumLine(name, digest);
    return file_.append(line.data(), line.size());
}

const FileDigest* RecordingChecksums::of(const std::string& name) const
{
    const auto found = byName.find(name);
    return found == byName.end() ? nullptr : &found->second;
}

std::optional<RecordingChecksums> readRecordingChecksums(const std::string& directory)
{
    RecordingChecksums checksums;
    const std::string path = directory == "." ? std::string(kChecksumsFileName) : directory + "/" + kChecksumsFileName;
    const InputFile file = readInputLines(path, kMaxLineBytes, [&](const std::string& line, bool complete) {
        // A torn last line (a capture killed while writing it) says nothing.
        if (!complete || line.size() <= kDigestDigits + 2 || line.compare(kDigestDigits, 2, "  ") != 0)
            return true;
        if (const std::optional<FileDigest> digest = FileDigest::fromHex(line.substr(0, kDigestDigits)))
            checksums.byName[line.substr(kDigestDigits + 2)] = *digest;
        return true;
    });
    if (file.state != InputFile::State::Read)
        return std::nullopt;
    return checksums;
}
