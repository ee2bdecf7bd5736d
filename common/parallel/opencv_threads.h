// OpenCV's parallel loops on worker threads of our own, each started by the
// thread that runs a loop.
//
// OpenCV's own pool starts its workers lazily, some of them from its other
// workers; a worker that cannot be started there ends the process in
// std::terminate, with no line of the program's and nothing settled. Here
// every worker is started by the thread that runs a parallel loop, before
// the loop's work is handed out, so a thread that cannot be started is a
// std::system_error (or std::bad_alloc) thrown from that loop, on a thread
// and in a call that already answers for it: the program's guard, or the
// stand-in library's boundary, which makes it its out-of-memory status.
//
// Used by the programs (for their own loops, whatever device library runs
// beside them) and by the stand-in library (for its loops, whatever program
// calls it); the two install the same workers.
#pragma once

// Makes OpenCV run the process's parallel loops on these workers. Called
// before any other OpenCV call and before any other thread uses OpenCV (at
// a program's start, at the library's initialisation). OpenCV's thread count
// (cv::setNumThreads, OPENCV_FOR_THREADS_NUM) keeps its meaning.
void runOpenCvLoopsOnOwnWorkers();
