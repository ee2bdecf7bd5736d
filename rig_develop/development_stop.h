// An orderly end of rig_develop before the recording is done: a recording it
// refuses, a damaged raw frame file or an image file it cannot write. Thrown where the fault is found,
// so that the frame's images and the modules are released on the way out;
// main prints the line and ends with the exit status.
#pragma once

#include <stdexcept>
#include <string>

class DevelopmentStop : public std::runtime_error {
public:
    DevelopmentStop(const std::string& message, int exitStatus)
        : std::runtime_error(message), exitStatus_(exitStatus)
    {
    }
    int exitStatus() const { return exitStatus_; }

private:
    int exitStatus_;
};

// Exit statuses of rig_develop.
constexpr int kExitRejectedRecording = 1;
constexpr int kExitWriteFailed = 3;
constexpr int kExitDamagedRecording = 4;
