// Names and texts that come from outside the program (the command line, a
// directory listing, a file's content, the device or its library) made safe
// to print on a terminal or into a report: such a text must not move the
// cursor, retitle or clear the terminal, start a line of its own, or read
// backwards, and two different names must never print the same.
#pragma once

#include <string>
#include <string_view>

// The text with every byte that a terminal would act on, or that is not
// UTF-8, written as a visible escape; the result is valid UTF-8 holding no
// control character, and different texts give different results.
//   - a backslash: "\\"
//   - ESC, newline, carriage return, tab: "\e", "\n", "\r", "\t"
//   - any other C0 control byte and DEL: "\x01" ... "\x1f", "\x7f"
//   - a byte that is not part of a valid UTF-8 sequence (a lone C1 byte
//     0x80-0x9f among them): "\xNN"
//   - the C1 controls written as UTF-8 (U+0080 to U+009F), every invisible
//     or format character (general category Cf: the soft hyphen U+00AD,
//     U+200B to U+200F, the bidirectional embeddings, overrides and isolates
//     U+202A to U+202E and U+2066 to U+2069, U+2060 to U+2064, the byte order
//     mark U+FEFF, the tags U+E0001 to U+E007F), the line and paragraph
//     separators, every space but U+0020 (U+00A0, U+2000 to U+200A, ...)
//     and the fillers and variation selectors that show nothing:
//     "\u0085", "\u200b", "\ufeff", and "\U000e0001" beyond U+FFFF
// Everything else, printable ASCII and valid UTF-8 alike, stays as it is.
// Valid UTF-8 is the shortest form of a code point up to U+10FFFF that is
// not a surrogate; each byte of anything else is escaped on its own.
std::string printable(std::string_view text);

// The value of one hex digit (0-9, a-f, A-F), -1 for any other character.
int hexDigitValue(char c);
