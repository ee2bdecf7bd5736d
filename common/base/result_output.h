// The results of a program whose results are its standard output (the frame
// dumps, lens_report, rig_info's reports), line by line or a report at
// once. Each line is flushed at once, so that a reader that has gone is
// noticed at the next line, not at the end; the program then stops early,
// releases what it holds in the order of its normal end and exits with
// kExitOutputFailed after
// "Cannot write to standard output: <reason>" on standard error.
#pragma once

#include <string>

// Exit status of a program whose standard output cannot be written: closed
// when it started, a full disk, or a reader that has gone.
constexpr int kExitOutputFailed = 3;

// Prints one line (the format's text and a line feed) and flushes it. False
// when standard output cannot take it; from then on every call is false at
// once and prints nothing.
bool printResultLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The same for a text of whole lines made beforehand (a report): written
// and flushed at once.
bool printResultText(const std::string& text);

// "Cannot write to standard output: <reason>" on standard error, the reason
// of the first line that could not be written (a standard output closed at
// the start gives "Bad file descriptor", as its writes would have).
void reportResultOutputFailure();
