// The MORVEX_SIM_FAIL parser and the counting of matching calls.
#include <gtest/gtest.h>

#include "runtime/faults.h"

using namespace morvex;

namespace {

TEST(FaultRules, ParsesEveryPart)
{
    // Without @ a rule covers every call, stored as first 1 and last -1, where -1 means no end.
    // "@3" stores 3 and 3, "@3-7" stores 3 and 7. A rule without # has no id, which is not the
    // same as the id -1 of "setValuei#-1".
    const struct {
        const char* text;
        std::string operation;
        std::optional<int> id;
        long long first, last;
        int status;
    } cases[] = {
        {"kyvraDeviceReadData=6", "kyvraDeviceReadData", std::nullopt, 1, -1, 6},
        {"kyvraDeviceReadData@3=6", "kyvraDeviceReadData", std::nullopt, 3, 3, 6},
        {"kyvraDeviceReadData@3-7=6", "kyvraDeviceReadData", std::nullopt, 3, 7, 6},
        {"kyvraGetDeviceValuerv#49@2=5", "kyvraGetDeviceValuerv", 49, 2, 2, 5},
        {"setValuei#-1=14", "setValuei", -1, 1, -1, 14},
        {" kyvraAlloc@2=0 ", "kyvraAlloc", std::nullopt, 2, 2, 0},
        {"compute=-3", "compute", std::nullopt, 1, -1, -3},
        {"kyvraConstructModule#6=12", "kyvraConstructModule", 6, 1, -1, 12},
    };
    for (const auto& c : cases) {
        std::vector<FaultRule> rules;
        std::string error;
        ASSERT_TRUE(parseFaultRules(c.text, rules, error)) << c.text << ": " << error;
        // Has to be an ASSERT, since the lines below index the first rule.
        ASSERT_EQ(rules.size(), 1u);
        EXPECT_EQ(rules[0].operation, c.operation) << c.text;
        EXPECT_EQ(rules[0].id, c.id) << c.text;
        EXPECT_EQ(rules[0].first, c.first) << c.text;
        EXPECT_EQ(rules[0].last, c.last) << c.text;
        EXPECT_EQ(rules[0].status, c.status) << c.text;
    }
    std::vector<FaultRule> rules;
    std::string error;
    // One vector serves both calls: the parser replaces its content, so the empty text, which is
    // valid, leaves no rules rather than these three.
    ASSERT_TRUE(parseFaultRules("kyvraInitialize=3, configure@1=17,filterImage=16", rules, error)) << error;
    EXPECT_EQ(rules.size(), 3u);
    ASSERT_TRUE(parseFaultRules("", rules, error));
    EXPECT_TRUE(rules.empty());
}

TEST(FaultRules, MalformedTextsNameTheRuleAndTheFault)
{
    // Only a part of each message is compared, so its wording can change around it. Status 0 is
    // refused for kyvraFreeImage although kyvraAlloc accepts it, so this check depends on the
    // operation. 99999999999 is all digits but does not fit an int. Rules are numbered from 1, and
    // an empty one between two commas counts.
    const struct {
        const char* text;
        const char* mentioned;
    } cases[] = {
        {"kyvraOpenDevice", "no '=status'"},
        {"kyvraOpen=3", "unknown operation 'kyvraOpen'"},
        {"kyvraOpenDevice#2=3", "no id argument"},
        {"setValuei#x=3", "id after #"},
        {"kyvraAlloc@0=0", "1 or more"},
        {"kyvraAlloc@4-2=0", "n-m"},
        {"kyvraAlloc@2-=0", "n-m"},
        {"kyvraFreeImage=0", "status 0"},
        {"kyvraFreeImage=", "whole number"},
        {"kyvraFreeImage=99999999999", "whole number"},
        {"kyvraAlloc=0,,kyvraFree=1", "rule 2"},
        {"kyvraAlloc=0,bogus=1", "rule 2 'bogus=1'"},
    };
    for (const auto& c : cases) {
        // Starts with one rule, so that both a cleared vector and a half filled one would show
        // after the failure.
        std::vector<FaultRule> rules(1);
        std::string error;
        EXPECT_FALSE(parseFaultRules(c.text, rules, error)) << c.text;
        EXPECT_NE(error.find(c.mentioned), std::string::npos) << c.text << " gave: " << error;
        EXPECT_EQ(rules.size(), 1u) << "rules left as they were";
    }
}

TEST(FaultRules, InjectorCountsMatchingCallsPerRule)
{
    std::vector<FaultRule> rules;
    std::string error;
    // Rules 1 and 2 overlap on setValuei with id 18. Each keeps its own count, and the earlier
    // rule in the text wins when both apply.
    ASSERT_TRUE(parseFaultRules("setValuei#18@2-3=14,setValuei@4=15,compute=17", rules, error)) << error;
    FaultInjector injector;
    injector.setRules(rules);
    // Calls in order: (id, expected outcome).
    const struct {
        const char* operation;
        std::optional<int> id;
        std::optional<int> expected;
    } calls[] = {
        {"setValuei", 18, std::nullopt}, // rule 1: 1st; rule 2: 1st
        {"setValuei", 17, std::nullopt}, // rule 2: 2nd
        {"setValuei", 18, 14},           // rule 1: 2nd; rule 2: 3rd
        {"setValuei", 18, 14},           // rule 1: 3rd wins over rule 2: 4th
        {"setValuei", 18, std::nullopt}, // rule 1: 4th; rule 2: 5th
        {"filterImage", std::nullopt, std::nullopt},
        {"compute", std::nullopt, 17},
        {"compute", std::nullopt, 17},
    };
    int n = 0;
    // The injector keeps its counts from call to call, so the rows only hold in this order. Rule 2
    // reaches its 4th call while rule 1 answers, and since that call still counts, the next one is
    // its 5th and passes.
    for (const auto& call : calls)
        EXPECT_EQ(injector.check(call.operation, call.id), call.expected) << "call " << n++;
}

TEST(FaultRules, SecondRuleFiresWhenTheFirstIsOutOfRange)
{
    std::vector<FaultRule> rules;
    std::string error;
    // The second rule must count the call that the first one answers. Call 2 is then its 2nd and
    // gives 19, and call 3 is past its end. If the answered call did not count, call 3 would still
    // give 19.
    ASSERT_TRUE(parseFaultRules("kyvraFreeImage@1=2,kyvraFreeImage@1-2=19", rules, error)) << error;
    FaultInjector injector;
    injector.setRules(rules);
    EXPECT_EQ(injector.check("kyvraFreeImage", std::nullopt), 2);
    EXPECT_EQ(injector.check("kyvraFreeImage", std::nullopt), 19);
    EXPECT_EQ(injector.check("kyvraFreeImage", std::nullopt), std::nullopt);
}

} // namespace
