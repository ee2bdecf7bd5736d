/*
 * Runs tables of argument lists through parseCommandLine and compares the outcome as text. A
 * helper turns each list of words into a C-style argv, and a second one flattens a successful
 * result into one string, so a table row needs just the words, the rule for single dashes and the
 * expected text. Refused lists are checked by their exact error message instead. Further tests
 * call namedOption and takesNextArgument directly, which answer for one argument alone, and check
 * which value wins when an option is repeated.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/command_line.h"

namespace {

// One option for each kind of value. "plot" and "preview" share the beginning "p", so "--p" is
// ambiguous while "--pl" and "--pre" each fit one name. Just "check" has a one-letter form, which
// makes "-q" or "-x" unknown.
const std::vector<OptionSpec> kSpecs = {
    {"check", OptionSpec::Value::None, nullptr, 'c'},
    {"plot", OptionSpec::Value::Required},
    {"preview", OptionSpec::Value::Optional},
};

// Parses `words` (without the program's name); the error in `error`.
std::optional<CommandLine> parse(std::vector<std::string> words, SingleDash singleDash, std::string& error)
{
    // Must come before the pointers below are taken: inserting at the front moves the strings and
    // may reallocate the vector, which would leave earlier pointers dangling.
    words.insert(words.begin(), "prog");
    std::vector<char*> argv;
    // The pointers lead into this function's own copy of the words, which ends with the call. The
    // tests read the result afterwards, so it must not refer to these buffers.
    for (std::string& word : words)
        argv.push_back(word.data());
    // argv ends in a null pointer that argc does not count: for three words argc is 4 and argv has
    // 5 entries.
    argv.push_back(nullptr);
    return parseCommandLine(static_cast<int>(words.size()), argv.data(), kSpecs, singleDash, error);
}

// "name=value" or "name" per option, then "| operand..."
std::string summary(const CommandLine& line)
{
    std::string text;
    // An option without a value and one with an empty value stay distinct: "--preview" gives
    // "preview ", "--preview=" gives "preview= ".
    for (const CommandLine::Given& given : line.options)
        text += given.name + (given.value ? "=" + *given.value : "") + " ";
    text += "|";
    // The space goes before each operand, so an empty operand still shows: "-" and "" give "| - "
    // with a trailing space.
    for (const std::string& operand : line.operands)
        text += " " + operand;
    return text;
}

TEST(CommandLine, AcceptedAsGnuToolsAcceptThem)
{
    struct Case {
        std::vector<std::string> words;
        SingleDash singleDash;
        const char* parsed;
    };
    for (const Case& c : {
             // The rows pair the two dash rules on purpose. With NumberIsOperand a dash followed
             // by a digit starts an operand, even in "-1x"; other letters after a dash are still
             // looked up as options. Options come first in the expected text because operands are
             // collected separately, wherever they stood.
             Case{{}, SingleDash::IsOption, "|"},
             Case{{"--check", "a", "b"}, SingleDash::IsOption, "check | a b"},
             Case{{"a", "--check", "b"}, SingleDash::IsOption, "check | a b"},
             Case{{"--plot=x.png"}, SingleDash::IsOption, "plot=x.png |"},
             Case{{"--plot", "x.png", "d"}, SingleDash::IsOption, "plot=x.png | d"},
             Case{{"--plot", "-x.png"}, SingleDash::IsOption, "plot=-x.png |"},
             Case{{"--pl=x.png"}, SingleDash::IsOption, "plot=x.png |"}, // an unambiguous beginning
             Case{{"--ch"}, SingleDash::IsOption, "check |"},
             Case{{"--pre"}, SingleDash::IsOption, "preview |"},
             Case{{"--preview", "9000"}, SingleDash::IsOption, "preview | 9000"}, // never the next argument
             Case{{"--preview=9000"}, SingleDash::IsOption, "preview=9000 |"},
             Case{{"--preview="}, SingleDash::IsOption, "preview= |"},
             Case{{"--", "--check", "-x"}, SingleDash::IsOption, "| --check -x"},
             Case{{"-", ""}, SingleDash::IsOption, "| - "},
             Case{{"-1"}, SingleDash::NumberIsOperand, "| -1"},
             Case{{"--preview", "-1", "x"}, SingleDash::NumberIsOperand, "preview | -1 x"},
             Case{{"-12", "--check", "abc"}, SingleDash::NumberIsOperand, "check | -12 abc"},
             Case{{"-1x", "-", " -2"}, SingleDash::NumberIsOperand, "| -1x -  -2"},
             Case{{"--", "-x", "--check"}, SingleDash::NumberIsOperand, "| -x --check"},
             // The value of an option that takes the next argument stays its
             // value, whatever it looks like.
             Case{{"--plot", "-1", "-2"}, SingleDash::NumberIsOperand, "plot=-1 | -2"},
             Case{{"--pl", "-1"}, SingleDash::NumberIsOperand, "plot=-1 |"},
             Case{{"--plot", "--plot", "-1"}, SingleDash::NumberIsOperand, "plot=--plot | -1"},
             Case{{"--plot", "--", "-1"}, SingleDash::NumberIsOperand, "plot=-- | -1"},
             Case{{"--plot=a.png", "-1"}, SingleDash::NumberIsOperand, "plot=a.png | -1"},
             // The one-letter form, alone, repeated or among others.
             Case{{"-c"}, SingleDash::IsOption, "check |"},
             Case{{"a", "-c", "-1"}, SingleDash::NumberIsOperand, "check | a -1"},
             Case{{"-cc"}, SingleDash::IsOption, "check check |"},
             Case{{"--", "-c"}, SingleDash::IsOption, "| -c"},
         }) {
        std::string error;
        const std::optional<CommandLine> line = parse(c.words, c.singleDash, error);
        // ASSERT rather than EXPECT, since the next line dereferences the result. A failure here
        // ends the test, so the remaining rows are not run.
        ASSERT_TRUE(line) << c.parsed << ": " << error;
        EXPECT_EQ(summary(*line), c.parsed);
    }
}

TEST(CommandLine, RefusedWithOneLine)
{
    struct Case {
        std::vector<std::string> words;
        SingleDash singleDash;
        const char* error;
    };
    for (const Case& c : {
             // The message names the option without its "=value" part, but a cluster of letters as
             // it was typed. Control characters are escaped, so the byte 0x1b appears as the two
             // characters \e and cannot act on a terminal.
             Case{{"--bogus"}, SingleDash::IsOption, "Unknown option --bogus"},
             Case{{"--bogus=1"}, SingleDash::NumberIsOperand, "Unknown option --bogus"},
             Case{{"-q"}, SingleDash::NumberIsOperand, "Unknown option -q"},
             Case{{"a", "-qx"}, SingleDash::NumberIsOperand, "Unknown option -qx"}, // the argument, not a letter
             Case{{"--check", "-a.png", "b"}, SingleDash::IsOption, "Unknown option -a.png"},
             Case{{"--plot", "-x", "-y"}, SingleDash::IsOption, "Unknown option -y"},
             Case{{"1", "-x"}, SingleDash::NumberIsOperand, "Unknown option -x"},
             Case{{"a", "-b", "c"}, SingleDash::NumberIsOperand, "Unknown option -b"},
             Case{{"-1", "--plot"}, SingleDash::NumberIsOperand, "--plot needs a value"},
             Case{{"--p"}, SingleDash::IsOption, "Ambiguous option --p: --plot or --preview"},
             Case{{"--check=yes"}, SingleDash::IsOption, "--check takes no value"},
             Case{{"d", "--plot"}, SingleDash::IsOption, "--plot needs a value"},
             Case{{"-x"}, SingleDash::IsOption, "Unknown option -x"},
             Case{{"--\x1b[2J"}, SingleDash::IsOption, "Unknown option --\\e[2J"},
             // A letter that is no option's: the argument that holds it is named.
             Case{{"-c", "-x"}, SingleDash::IsOption, "Unknown option -x"},
             Case{{"-cx"}, SingleDash::IsOption, "Unknown option -cx"},
             Case{{"-xc"}, SingleDash::IsOption, "Unknown option -xc"},
             Case{{"-c", "-1"}, SingleDash::IsOption, "Unknown option -1"},
         }) {
        std::string error;
        // Both halves matter: no result may come back, and the error must equal the expected text
        // exactly, without a line end.
        EXPECT_FALSE(parse(c.words, c.singleDash, error)) << c.error;
        EXPECT_EQ(error, c.error);
    }
}

// An option may say in its own words that its value is missing.
TEST(CommandLine, AMissingValueInTheOptionsOwnWords)
{
    // The third field replaces the standard "--plot needs a value" that the table above expects
    // for a spec without it.
    const std::vector<OptionSpec> specs = {{"plot", OptionSpec::Value::Required, "--plot needs a file name"}};
    std::vector<std::string> words = {"prog", "--plot"};
    std::vector<char*> argv = {words[0].data(), words[1].data(), nullptr};
    std::string error;
    EXPECT_FALSE(parseCommandLine(2, argv.data(), specs, SingleDash::IsOption, error));
    EXPECT_EQ(error, "--plot needs a file name");
}

// The option an argument names, as getopt_long resolves it.
TEST(CommandLine, TheOptionAnArgumentNames)
{
    // "pre" is a whole name and also the beginning of "preview". The exact name must win, so
    // "--pre" is not ambiguous, while "--prev" can just be "preview".
    const std::vector<OptionSpec> specs = {{"help", OptionSpec::Value::None},
                                           {"plot", OptionSpec::Value::Required},
                                           {"preview", OptionSpec::Value::Optional},
                                           {"pre", OptionSpec::Value::None}};
    struct Case {
        const char* argument;
        const char* named; // null for none
        // True when the value is required and not already attached: "--pl" takes the next
        // argument, "--plot=a.png" does not, and an optional value must be attached with "=".
        bool takesNext;
    };
    for (const Case& c : {
             Case{"--help", "help", false}, Case{"--he", "help", false}, Case{"--help=x", "help", false},
             Case{"--pl", "plot", true}, Case{"--plot=a.png", "plot", false}, Case{"--pre", "pre", false},
             Case{"--prev", "preview", false}, Case{"--p", nullptr, false}, Case{"--hx", nullptr, false},
             Case{"-h", nullptr, false}, Case{"--", nullptr, false}, Case{"help", nullptr, false},
             Case{"--=x", nullptr, false},
         }) {
        const OptionSpec* named = namedOption(c.argument, specs);
        // A null result becomes "(none)" on both sides, so the comparison never builds a string
        // from a null pointer.
        EXPECT_EQ(named ? std::string(named->name) : "(none)", c.named ? c.named : "(none)") << c.argument;
        EXPECT_EQ(takesNextArgument(c.argument, specs), c.takesNext) << c.argument;
    }
    // Every name begins with "", but "--=x" names none, even the only one.
    const std::vector<OptionSpec> one = {{"plot", OptionSpec::Value::Required}};
    EXPECT_EQ(namedOption("--=x", one), nullptr);
    // The result points at the entry in the caller's vector, not at a copy, so it is valid just as
    // long as that vector is.
    EXPECT_EQ(namedOption("--p", one), &one[0]);
}

TEST(CommandLine, TheLastValueCounts)
{
    std::string error;
    const std::optional<CommandLine> line = parse({"--plot=a.png", "--plot", "b.png"}, SingleDash::IsOption, error);
    ASSERT_TRUE(line);
    // The outer optional tells whether the option was given, the inner one holds its value. Both
    // spellings of --plot count alike, and the later "b.png" replaces "a.png".
    EXPECT_EQ(line->last("plot"), std::optional<std::optional<std::string>>(std::string("b.png")));
    EXPECT_FALSE(line->has("check"));
    EXPECT_FALSE(line->last("check"));
}

} // namespace
