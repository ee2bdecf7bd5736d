#include "base/command_line.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include <getopt.h>

#include "base/printable_text.h"

namespace {

// getopt_long's values of the options: far from the characters it returns
// itself ('?', ':' and 1 for an operand).
constexpr int kFirstOptionValue = 1000;

int getoptValueKind(OptionSpec::Value value)
{
    switch (value) {
    case OptionSpec::Value::None:
        return no_argument;
    case OptionSpec::Value::Required:
        return required_argument;
    case OptionSpec::Value::Optional:
        return optional_argument;
    }
    return no_argument;
}

// The line of an argument that getopt_long refused: `argument` as given,
// `refused` the value of the option it took it for (0 when none).
std::string refusalLine(const std::string& argument, int refused, const std::vector<OptionSpec>& specs)
{
    if (refused >= kFirstOptionValue)
        return std::string("--") + specs[static_cast<size_t>(refused - kFirstOptionValue)].name + " takes no value";
    const std::string name = argument.substr(0, argument.find('='));
    if (name.rfind("--", 0) != 0)
        return "Unknown option " + printable(name);
    std::string matches;
    for (const OptionSpec& spec : specs) {
        if (std::string(spec.name).rfind(name.substr(2), 0) == 0)
            matches += std::string(matches.empty() ? "" : " or ") + "--" + spec.name;
    }
    if (matches.find(" or ") != std::string::npos)
        return "Ambiguous option " + printable(name) + ": " + matches;
    return "Unknown option " + printable(name);
}

// A negative number, as atoi reads one: a dash, then a digit.
bool isNegativeNumber(const char* argument)
{
    return argument[0] == '-' && argument[1] >= '0' && argument[1] <= '9';
}

// Whether every letter of a single-dash argument ("-q", "-qv") is the
// one-letter form of an option.
bool allLettersKnown(const char* argument, const std::vector<OptionSpec>& specs)
{
    for (const char* letter = argument + 1; *letter != '\0'; ++letter) {
        const bool known = std::any_of(specs.begin(), specs.end(), [&](const OptionSpec& spec) {
            return spec.letter != 0 && spec.letter == *letter && spec.value == OptionSpec::Value::None;
        });
        if (!known)
            return false;
    }
    return true;
}

} // namespace

const OptionSpec* namedOption(const std::string& argument, const std::vector<OptionSpec>& specs)
{
    if (argument.size() < 3 || argument.rfind("--", 0) != 0)
        return nullptr;
    const std::string name = argument.substr(2, argument.find('=') - 2);
    if (name.empty())
        return nullptr; // "--=x" names nothing, though every name begins with ""
    const OptionSpec* found = nullptr;
    for (const OptionSpec& spec : specs) {
        if (name == spec.name)
            return &spec; // a full name wins over the beginnings of others
        if (std::string(spec.name).rfind(name, 0) == 0) {
            if (found != nullptr)
                return nullptr;
            found = &spec;
        }
    }
    return found;
}

bool takesNextArgument(const std::string& argument, const std::vector<OptionSpec>& specs)
{
    const OptionSpec* option = namedOption(argument, specs);
    return option != nullptr && option->value == OptionSpec::Value::Required &&
           argument.find('=') == std::string::npos;
}

std::optional<std::optional<std::string>> CommandLine::last(const std::string& name) const
{
    std::optional<std::optional<std::string>> found;
    for (const Given& given : options) {
        if (given.name == name)
            found = given.value;
    }
    return found;
}

std::optional<CommandLine> parseCommandLine(int argc, char** argv, const std::vector<OptionSpec>& specs,
                                            SingleDash singleDash, std::string& error)
{
    std::vector<option> table;
    for (size_t i = 0; i < specs.size(); ++i)
        table.push_back(option{specs[i].name, getoptValueKind(specs[i].value), nullptr,
                               kFirstOptionValue + static_cast<int>(i)});
    table.push_back(option{nullptr, 0, nullptr, 0});
    // '-': operands come back in their place (as 1); ':': a missing value
    // comes back as ':'. Then the one-letter forms, which take no value.
    std::string letters = "-:";
    for (const OptionSpec& spec : specs) {
        if (spec.letter != 0 && spec.value == OptionSpec::Value::None)
            letters += spec.letter;
    }

    // What getopt_long sees, and where each of its arguments stands on the
    // command line. A negative number that is an operand is kept from it: it
    // would take it for a short option. The value of an option that takes
    // the next argument stays with its option, whatever it looks like.
    std::vector<char*> args{argc > 0 ? argv[0] : nullptr};
    std::vector<int> position{0};
    std::vector<std::pair<int, std::string>> operands;
    bool optionsEnded = false;
    bool valueNext = false;
    // The first single-dash argument getopt_long will see with a letter that
    // is no option: getopt_long, which refuses it a letter at a time, does
    // not tell which argument the letter came from.
    const char* firstShortOption = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (valueNext) {
            valueNext = false;
        } else if (!optionsEnded) {
            if (singleDash == SingleDash::NumberIsOperand && isNegativeNumber(argument)) {
                operands.emplace_back(i, argument);
                continue;
            }
            if (std::strcmp(argument, "--") == 0)
                optionsEnded = true;
            else
                valueNext = takesNextArgument(argument, specs);
            if (firstShortOption == nullptr && argument[0] == '-' && argument[1] != '-' && argument[1] != '\0' &&
                !allLettersKnown(argument, specs))
                firstShortOption = argument;
        }
        args.push_back(argv[i]);
        position.push_back(i);
    }
    args.push_back(nullptr);
    const int count = static_cast<int>(args.size()) - 1;

    CommandLine line;
    // The messages are the program's own.
    optind = 0;
    opterr = 0;
    for (;;) {
        const int c = getopt_long(count, args.data(), letters.c_str(), table.data(), nullptr);
        if (c == -1)
            break;
        const int at = optind - 1; // the argument just taken, or its value's
        if (c == 1) {
            operands.emplace_back(position[static_cast<size_t>(at)], optarg);
        } else if (c != '?' && c != ':' && c < kFirstOptionValue) {
            // A one-letter form: getopt_long took only the letters given.
            const auto spec = std::find_if(specs.begin(), specs.end(),
                                           [&](const OptionSpec& known) { return known.letter == c; });
            line.options.push_back(CommandLine::Given{spec->name, std::nullopt});
        } else if (c >= kFirstOptionValue) {
            CommandLine::Given given{specs[static_cast<size_t>(c - kFirstOptionValue)].name, std::nullopt};
            if (optarg)
                given.value = std::string(optarg);
            line.options.push_back(std::move(given));
        } else if (c == ':') {
            const OptionSpec& spec = specs[static_cast<size_t>(optopt - kFirstOptionValue)];
            error = spec.missingValueLine != nullptr ? spec.missingValueLine
                                                     : std::string("--") + spec.name + " needs a value";
            return std::nullopt;
        } else {
            const bool shortOption = optopt > 0 && optopt < kFirstOptionValue && firstShortOption != nullptr;
            error = refusalLine(shortOption ? firstShortOption : args[static_cast<size_t>(at)], optopt, specs);
            return std::nullopt;
        }
    }
    for (int i = optind; i < count; ++i)
        operands.emplace_back(position[static_cast<size_t>(i)], args[static_cast<size_t>(i)]);
    std::stable_sort(operands.begin(), operands.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& operand : operands)
        line.operands.push_back(std::move(operand.second));
    return line;
}
