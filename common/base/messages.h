// Progress and error messages: one line each on standard error, flushed at
// the line end so they interleave correctly with anything else.
#pragma once

#include <mutex>
#include <string>

// Prints the line while holding standardErrorLock(); a progress line still
// open gets its line end first, so the two never share a line.
void printMessage(const std::string& line);

// A progress line that the next one overwrites: the text after a carriage
// return and no line end; with `last`, the line end that keeps it. A text
// shorter than the one before is padded with spaces over what is left of it.
void printProgressLine(const std::string& text, bool last);

// For a line printed by other means (with standardErrorLock() held): the line
// end of a progress line still open, and nothing otherwise. Allocates nothing.
void endProgressLine();

// Held by every thread while it prints a line of the program's own, and while
// an image is decoded: the decoder's standard error is then captured (see
// image_decoder.h), and a line printed meanwhile would be captured with it.
// Recursive, so that a holder may print through printMessage.
std::recursive_mutex& standardErrorLock();
