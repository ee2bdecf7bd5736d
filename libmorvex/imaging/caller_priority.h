// Module work asked for by a thread of lowered priority stays on that thread.
//
// OpenCV's worker threads run at the process's normal priority. Work handed
// to them by a thread that lowered its own priority (a capture's preview,
// which takes only what the capture leaves) would get back the processor
// time its caller gave up, and while OpenCV's workers are busy with it every
// other OpenCV loop of the process runs on one thread. Such a caller's work
// therefore runs on its own thread alone, OpenCV's loops inside it included.
// (While it runs, OpenCV's loops started by other threads run on their own
// threads too: OpenCV counts any loop that starts while one runs as nested.)
#pragma once

#include <opencv2/core/utility.hpp>

namespace morvex {

// True when the calling thread runs at a higher nice value than the
// process's first thread.
bool callerRunsBelowProcessPriority();

// work() on the calling thread with OpenCV's loops kept there when the
// caller runs below the process's priority; otherwise work() as it is.
template <typename Work>
auto onCallersThreadWhenLowered(Work&& work) -> decltype(work())
{
    if (!callerRunsBelowProcessPriority())
        return work();
    // A parallel loop of one stripe runs its body on the calling thread, and
    // every OpenCV loop that starts while it runs counts as nested in it, so
    // it runs on the thread that started it too.
    decltype(work()) result{};
    cv::parallel_for_(cv::Range(0, 1), [&](const cv::Range&) { result = work(); }, 1);
    return result;
}

} // namespace morvex
