// The preview's process, as the capture sees it: rig_preview, started with
// the address to listen at before the rig is opened, given the shared
// channel once device_info is written, started again when it ends early (a
// crash, out of memory, killed) at most kMostPreviewRestarts times, and
// ended within a second when the capture ends. The capture's process itself
// opens no socket: everything the viewers reach runs in that process.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "preview/preview_address.h"
#include "preview/preview_channel.h"
#include "files/shared_memory.h"

constexpr int kMostPreviewRestarts = 3;

class PreviewProcess {
public:
    // Starts the process and waits until it listens; none, with the one
    // line that says why in `error`, when it cannot (a port in use, its
    // program missing). Throws std::system_error when the system refuses
    // a pipe or the shared memory.
    static std::unique_ptr<PreviewProcess> start(const PreviewAddress& address, std::string& error);
    // Ends the process: it is told to, and killed when it has not ended
    // within a second.
    ~PreviewProcess();
    PreviewProcess(const PreviewProcess&) = delete;
    PreviewProcess& operator=(const PreviewProcess&) = delete;

    // Where it listens, the port taken for port 0 included.
    const PreviewAddress& address() const { return address_; }

    // Once device_info is written: lays out the channel for the rig and lets
    // the process begin; from here on an early end is met by a restart.
    PreviewFeed& begin(const std::string& deviceInfoText, const PreviewChannelShape& shape);

private:
    explicit PreviewProcess(const PreviewAddress& address);
    // Starts a process and reads its report: false with the line in `error`.
    bool launch(std::string& error);
    void tellToBegin();
    void watch();

    PreviewAddress address_;
    SharedMemoryFile wordFile_;
    SharedMemoryFile dataFile_;
    std::optional<SharedMapping> word_;
    std::optional<SharedMapping> data_;
    std::optional<PreviewFeed> feed_;

    std::mutex mutex_;
    std::condition_variable ended_;
    pid_t pid_ = -1;
    bool exited_ = false; // the process pid_ has ended (reaped or about to be)
    int control_ = -1;    // the write end of its control pipe
    bool stopping_ = false;
    std::thread watcher_;
};

// Where rig_preview is, as found from this program's own executable: beside
// the stand-in library in the private directory when installed
// (../lib/rig_tools/ from bin/), else beside this program (a build tree).
std::string previewProgramPath();
