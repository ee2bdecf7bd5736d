#include "capture_directory.h"

#include <vector>

#include <sys/stat.h>

#include "files/atomic_file.h"
#include "recording/recording_checksums.h"
#include "recording/recording_layout.h"
#include "recording/recording_timestamps.h"

namespace {

bool isRawFrameFileName(const std::string& name)
{
    return frameFileKindOf(name) == FrameFileKind::Raw;
}

} // namespace

void removeStalePartialFrameFiles()
{
    removeTemporaryFiles(isCaptureOutputName);
    // The suffix ".partial" is how captures before the short temporary
    // names left theirs.
    std::vector<std::string> names;
    listDirectory(".", names);
    const std::string oldSuffix = ".partial";
    for (const std::string& name : names) {
        // A symbolic link planted under such a name goes, its target stays.
        if (name.size() > oldSuffix.size() &&
            name.compare(name.size() - oldSuffix.size(), oldSuffix.size(), oldSuffix) == 0 &&
            isRawFrameFileName(name.substr(0, name.size() - oldSuffix.size())))
            removeName(name);
    }
}

bool findRecordingFile(std::string& found)
{
    found.clear();
    std::vector<std::string> names;
    if (!listDirectory(".", names))
        return false;
    for (const std::string& name : names) {
        const bool recordingName = name == kDeviceInfoFileName || name == kTimestampsFileName ||
                                   name == kChecksumsFileName ||
                                   frameFileKindOf(name) != FrameFileKind::NotAFrameFile;
        // A directory under such a name holds no recording: the file that
        // should take its name cannot be written, and that failure is told
        // when it happens.
        struct stat status {};
        if (recordingName && !(::lstat(name.c_str(), &status) == 0 && S_ISDIR(status.st_mode))) {
            found = name;
            return true;
        }
    }
    return true;
}
