// The working directory as the place of one capture at a time, and the
// leftovers of an earlier capture that was killed there.
#pragma once

#include <string>

// An advisory lock (flock) on the working directory itself, held from
// acquire() until the object goes, which is the end of the process. A second
// capture in the same directory finds it taken; the lock needs no file of
// its own, so a recording holds nothing but device_info and its frame files.
class CaptureDirectoryLock {
public:
    enum class Outcome {
        Held,           // this capture has the directory
        TakenByAnother, // another capture holds it
        Failed,         // the directory cannot be opened or locked (errno)
    };

    CaptureDirectoryLock() = default;
    ~CaptureDirectoryLock();
    CaptureDirectoryLock(const CaptureDirectoryLock&) = delete;
    CaptureDirectoryLock& operator=(const CaptureDirectoryLock&) = delete;

    Outcome acquire();

private:
    int directory_ = -1;
};

// Removes the temporary files of raw frame files ("Frame-N-RAW_IMAGEk.bmp"
// followed by the temporary suffix) that a killed capture left in the
// working directory. Only called while the lock is held, so none of them
// belongs to a capture still running. Other files are left alone.
void removeStalePartialFrameFiles();
