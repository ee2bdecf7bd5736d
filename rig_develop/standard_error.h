// Standard error is shared by rig_develop's threads: the decoder of the raw
// frame files sends std::cerr to nowhere while it decodes (OpenCV's decoders
// complain there about damaged files), and the program's own lines must not
// be printed meanwhile, or they would be lost.
#pragma once

#include <mutex>

// Held while a raw frame file is decoded and while a line is printed.
std::mutex& standardErrorLock();
