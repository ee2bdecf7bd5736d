// The command line of a program, parsed the way GNU tools parse theirs
// (getopt_long): --name, --name=value, --name value for an option that
// needs a value, any unambiguous beginning of a name, and -- before
// operands that start with a dash. The programs have long options only.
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
    IsOption,  // -x is an option (all of them unknown): a usage error
    IsOperand, // -x is an operand, as a negative number is
};

// The parsed command line, or nothing with the usage error's one line in
// `error` (an unknown, ambiguous or misused option, a missing value). With
// SingleDash::IsOperand no option may need a value of its own.
std::optional<CommandLine> parseCommandLine(int argc, char** argv, const std::vector<OptionSpec>& specs,
                                            SingleDash singleDash, std::string& error);
