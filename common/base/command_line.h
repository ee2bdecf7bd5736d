// The command line of a program, parsed the way GNU tools parse theirs
// (getopt_long): --name, --name=value, --name value for an option that
// needs a value, any unambiguous beginning of a name, and -- before
// operands that start with a dash. An option may also have a one-letter
// form (-q), which takes no value; every other single-dash argument is an
// unknown option.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct OptionSpec {
    enum class Value {
        None,     // --name
        Required, // --name=VALUE or --name VALUE
        Optional, // --name or --name=VALUE (never the next argument)
    };
    const char* name; // without the dashes
    Value value;
    // The usage error's line when a needed value is missing; null for
    // "--name needs a value".
    const char* missingValueLine = nullptr;
    // The one-letter form (-q) of an option without a value; 0 for none.
    char letter = 0;
};

struct CommandLine {
    struct Given {
        std::string name;                 // the option's full name
        std::optional<std::string> value; // as given, when given
    };
    std::vector<Given> options; // in the order given
    std::vector<std::string> operands;

    // The last value given to option `name`, or the option given without
    // one (an empty optional inside), or nothing when it was not given.
    std::optional<std::optional<std::string>> last(const std::string& name) const;
    bool has(const std::string& name) const { return last(name).has_value(); }
};

enum class SingleDash {
    IsOption,        // -x is an option (all of them unknown): a usage error
    NumberIsOperand, // a dash and a digit (-1, -12) is an operand, as a
                     // negative device index is; any other -x is an option
};

// The parsed command line, or nothing with the usage error's one line in
// `error` (an unknown, ambiguous or misused option, a missing value).
std::optional<CommandLine> parseCommandLine(int argc, char** argv, const std::vector<OptionSpec>& specs,
                                            SingleDash singleDash, std::string& error);

// The option that a long-option argument ("--name" or "--name=VALUE") names,
// in full or by an unambiguous beginning, as getopt_long resolves it; null
// for any other argument and for a name that is unknown or ambiguous.
const OptionSpec* namedOption(const std::string& argument, const std::vector<OptionSpec>& specs);

// Whether `argument` is a long option that takes the next argument as its
// value ("--plot" followed by "x.png").
bool takesNextArgument(const std::string& argument, const std::vector<OptionSpec>& specs);
