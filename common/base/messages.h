// Progress and error messages: one line each on standard error, flushed at
// the line end so they interleave correctly with anything else.
#pragma once

#include <mutex>
#include <string>

// Prints the line while holding standardErrorLock().
void printMessage(const std::string& line);

// A progress line that the next one overwrites: the text after a carriage
// return and no line end; with `last`, the line end that keeps it.
void printProgressLine(const std::string& text, bool last);

// Held by every thread while it prints a line of the program's own, and while
// an image is decoded: the decoder's standard error is then captured (see
// image_decoder.h), and a line printed meanwhile would be captured with it.
// Recursive, so that a holder may print through printMessage.
std::recursive_mutex& standardErrorLock();
