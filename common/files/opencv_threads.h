// OpenCV's parallel loops (the program's own and those of the device library
// that runs in the process) on worker threads that this program starts.
//
// OpenCV's own pool starts its workers lazily, some of them from its other
// workers; a worker that cannot be started there ends the process in
// std::terminate, with no line of the program's and nothing settled. Here
// every worker is started by the thread that runs a parallel loop, before
// the loop's work is handed out, so a thread that cannot be started is a
// std::system_error (or std::bad_alloc) thrown from that loop, on a thread
// and in a call the program (or the library's boundary) already answers for.
#pragma once

// Makes OpenCV run its parallel loops on the program's own workers. Called
// once, at the start of the program, before any other OpenCV call and before
// the program starts a thread. OpenCV's thread count (cv::setNumThreads,
// OPENCV_FOR_THREADS_NUM) keeps its meaning.
void runOpenCvLoopsOnProgramThreads();
