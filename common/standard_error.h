// Standard error is shared by a program's threads: lines printed by the
// writing threads of an OrderedOutput, and in rig_develop the decoder of the
// raw frame files, which sends std::cerr to nowhere while it decodes
// (OpenCV's decoders complain there about damaged files); the program's own
// lines must not be printed meanwhile, or they would be lost.
#pragma once

#include <mutex>

// Held while a line is printed from a thread that shares standard error,
// and while a raw frame file is decoded.
std::mutex& standardErrorLock();
