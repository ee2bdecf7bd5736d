/*
 * Builds a gtest matcher that searches a dying process's standard error for a regular expression,
 * once withoutLauncherLines has taken the launcher's lines out. The expression is compiled during
 * each match, so a bad pattern shows as a false result with an explanation and not when the
 * matcher is made.
 */
#include "dying_message.h"

#include <ostream>

#include <regex.h>

#include "program_runner.h"

namespace {

// POSIX extended expressions, as GoogleTest's own death test messages use
// on this platform.
class DyingMessage : public testing::MatcherInterface<const std::string&> {
public:
    explicit DyingMessage(std::string pattern) : pattern_(std::move(pattern)) {}

    bool MatchAndExplain(const std::string& text, testing::MatchResultListener* listener) const override
    {
        const std::string message = withoutLauncherLines(text);
        regex_t expression;
        if (regcomp(&expression, pattern_.c_str(), REG_EXTENDED | REG_NOSUB) != 0) {
            *listener << "the pattern does not compile";
            // A failed regcomp leaves nothing to free.
            return false;
        }
        // regexec searches, so an unanchored pattern may match anywhere in the text.
        const bool matches = regexec(&expression, message.c_str(), 0, nullptr, 0) == 0;
        regfree(&expression);
        return matches;
    }

    void DescribeTo(std::ostream* os) const override { *os << "contains regular expression \"" << pattern_ << "\""; }
    void DescribeNegationTo(std::ostream* os) const override
    {
        *os << "does not contain regular expression \"" << pattern_ << "\"";
    }

private:
    std::string pattern_;
};

} // namespace

testing::Matcher<const std::string&> dyingMessage(const std::string& pattern)
{
    return testing::MakeMatcher(new DyingMessage(pattern));
}
