// What a program that uses OpenCV sets up before its first OpenCV call.
#pragma once

// OpenCV's parallel loops run on workers the program starts itself
// (opencv_threads.h), and OpenCV's own exception for memory that ran out
// (cv::Exception with cv::Error::StsNoMem, thrown where a matrix cannot be
// allocated) ends the program as std::bad_alloc does: "Out of memory while
// ..." and exit status 5 (program_guard.h), not std::terminate.
void prepareOpenCv();
