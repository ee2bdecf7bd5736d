// The escaping of names and texts from outside before they are printed:
// nothing a terminal acts on gets through, valid UTF-8 stays readable, and
// two different texts never print the same.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/printable_text.h"

namespace {

using namespace std::string_literals;

struct Case {
    const char* what;
    std::string text;
    std::string shown;
};

const std::vector<Case>& cases()
{
    // Some literals are split because a hex escape takes in every hex digit that follows: unsplit,
    // the 2 of 2J would become part of \x9b. The NUL row needs the s suffix, which keeps the
    // literal's length; built from a plain pointer, the string would end at the NUL.
    static const std::vector<Case> table = {
        {"empty", "", ""},
        {"plain ASCII", "rec-2026_01/Frame-000001-RAW_IMAGE0.bmp", "rec-2026_01/Frame-000001-RAW_IMAGE0.bmp"},
        {"space and punctuation", "a b~!\"'$%", "a b~!\"'$%"},
        {"backslash", "a\\b", "a\\\\b"},
        {"backslash before an x", "\\x1b", "\\\\x1b"},
        {"terminal title", "\x1b]0;owned\x07", "\\e]0;owned\\x07"},
        {"clear screen", "\x1b[2J", "\\e[2J"},
        {"newline forging a line", "x\nhealth: whole", "x\\nhealth: whole"},
        {"carriage return and tab", "a\rb\tc", "a\\rb\\tc"},
        {"NUL", "a\0b"s, "a\\x00b"},
        {"other C0", "\x01\x08\x0b\x0c\x1f", "\\x01\\x08\\x0b\\x0c\\x1f"},
        {"DEL", "a\x7f", "a\\x7f"},
        {"lone C1 byte CSI", "\x9b" "2J", "\\x9b2J"},
        {"C1 as UTF-8: CSI", "\xc2\x9b" "2J", "\\u009b2J"},
        {"C1 as UTF-8: first and last", "\xc2\x80\xc2\x9f", "\\u0080\\u009f"},
        {"latin-1 byte", "caf\xe9", "caf\\xe9"},
        {"valid two-byte UTF-8", "caf\xc3\xa9 \xc2\xb5", "caf\xc3\xa9 \xc2\xb5"},
        {"no-break space, which looks like a space", "a\xc2\xa0" "b", "a\\u00a0b"},
        {"valid three-byte UTF-8", "\xe6\x97\xa5\xe6\x9c\xac", "\xe6\x97\xa5\xe6\x9c\xac"},
        {"valid four-byte UTF-8", "\xf0\x9f\x93\xb7", "\xf0\x9f\x93\xb7"},
        {"highest code point", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
        {"right-to-left override", "abc\xe2\x80\xae" "fdp.exe", "abc\\u202efdp.exe"},
        {"all embeddings and overrides", "\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad",
         "\\u202a\\u202b\\u202c\\u202d"},
        {"isolates", "\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "\\u2066\\u2067\\u2068\\u2069"},
        {"visible neighbours of the invisible ones", "\xe2\x80\xa7\xe2\x80\xb0\xe2\x81\x9e\xe2\x81\xb0\xef\xbb\xbe",
         "\xe2\x80\xa7\xe2\x80\xb0\xe2\x81\x9e\xe2\x81\xb0\xef\xbb\xbe"},
        {"zero-width space", "rec\xe2\x80\x8b", "rec\\u200b"},
        {"byte order mark", "\xef\xbb\xbfvorlin6kq2v418", "\\ufeffvorlin6kq2v418"},
        {"soft hyphen", "re\xc2\xad" "c", "re\\u00adc"},
        {"zero-width joiners and direction marks", "\xe2\x80\x8c\xe2\x80\x8d\xe2\x80\x8e\xe2\x80\x8f",
         "\\u200c\\u200d\\u200e\\u200f"},
        {"word joiner and invisible operators", "\xe2\x81\xa0\xe2\x81\xa4", "\\u2060\\u2064"},
        {"line and paragraph separators", "\xe2\x80\xa8\xe2\x80\xa9", "\\u2028\\u2029"},
        {"ideographic space", "\xe3\x80\x80", "\\u3000"},
        {"Arabic letter mark", "\xd8\x9c", "\\u061c"},
        {"a tag beyond U+FFFF", "\xf3\xa0\x80\x81", "\\U000e0001"},
        {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
        {"overlong three-byte", "\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
        {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"above U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"lead byte without continuation", "\xe2\x80", "\\xe2\\x80"},
        {"lead byte before ASCII", "\xc3(", "\\xc3("},
        {"stray continuation", "\x80" "a", "\\x80a"},
        {"bytes never in UTF-8", "\xfe\xff", "\\xfe\\xff"},
    };
    return table;
}

TEST(Printable, EscapesWhatATerminalActsOnAndKeepsTheRest)
{
    for (const Case& c : cases())
        EXPECT_EQ(printable(c.text), c.shown) << c.what;
}

TEST(Printable, LeavesNoControlByteAndNoInvalidUtf8)
{
    for (const Case& c : cases()) {
        const std::string shown = printable(c.text);
        for (const char ch : shown) {
            // Where char is signed, a UTF-8 byte such as 0xe2 is negative and would fail the
            // comparison with 0x20 without this cast.
            const unsigned char byte = static_cast<unsigned char>(ch);
            // Bytes from 0x80 up pass here even when malformed; the second pass below covers
            // those.
            EXPECT_TRUE(byte >= 0x20 && byte != 0x7f) << c.what;
        }
        // Printing it twice changes only the backslashes: what is left is
        // valid, printable UTF-8.
        std::string doubled;
        // For an ESC byte, shown is \e and the expected second pass is \\e. A control or malformed
        // byte still in shown would be escaped by that pass but copied unchanged into doubled, so
        // the two would differ.
        for (const char ch : shown)
            doubled += ch == '\\' ? "\\\\" : std::string(1, ch);
        EXPECT_EQ(printable(shown), doubled) << c.what;
    }
}

// Doubling the backslash is what keeps these apart: the ESC byte prints as \e and the two typed
// characters \e print as \\e.
TEST(Printable, DifferentTextsNeverPrintTheSame)
{
    // Texts an escape could be confused with: the escape's own letters, the
    // byte it stands for, and the same character in another encoding.
    const std::vector<std::string> texts = {
        "\x1b", "\\e", "\\\\e", "\\x1b", "\x9b", "\xc2\x9b", "\\x9b", "\\u009b", "\xe9", "\xc3\xa9", "\\xe9",
        "\xe2\x80\xae", "\\u202e", "\n", "\\n", "\xe2\x80", "\xe2\\x80", "\\xe2\x80", "\\", "\\\\", "",
        // Names that look alike on a terminal.
        "rec", "rec\xe2\x80\x8b", "rec\xef\xbb\xbf", "re\xc2\xad" "c", "rec\xe2\x81\xa6", "rec\xc2\xa0", "rec ",
        "rec\\u200b", "\xf3\xa0\x80\x81", "\\U000e0001", "\xee\x80\x80" "1",
    };
    // Inserting a form that is already there returns false, which marks a collision. The texts in
    // the list must therefore differ from each other, as a repeated entry would fail even with
    // correct escaping.
    std::set<std::string> shown;
    for (const std::string& text : texts)
        EXPECT_TRUE(shown.insert(printable(text)).second) << "\"" << printable(text) << "\" twice";
}

} // namespace
