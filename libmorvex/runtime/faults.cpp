/*
 * Turns the text of fault rules into FaultRule records and decides, call by call, whether one of
 * them fires. parseFaultRules cuts the text at commas and hands each piece to parseRule, which
 * checks the operation against a fixed table before it looks at the id and the call range. The
 * finished rules go into a FaultInjector, whose check advances the counts kept inside the rules
 * themselves, so the outcome of a call depends on the matching calls before it.
 */
#include "runtime/faults.h"

#include <climits>

#include "runtime/numbers.h"
#include "runtime/sim_config.h"
#include "runtime/status.h"

namespace morvex {

namespace {

struct FaultOperation {
    const char* name;
    bool takesId;
};

// A name missing here makes parseRule refuse the rule; the flag says whether #id may follow the
// name.
const FaultOperation kFaultOperations[] = {
    {"kyvraInitialize", false},       {"kyvraShutdown", false},        {"kyvraEnumerateDeviceList", false},
    {"kyvraFreeDeviceList", false},   {"kyvraOpenDevice", false},      {"kyvraCloseDevice", false},
    {"kyvraGetDeviceValuei", true},   {"kyvraGetDeviceValuerv", true}, {"kyvraGetDeviceValues", true},
    {"kyvraDeviceReadData", false},   {"kyvraFreeImage", false},       {"kyvraAlloc", false},
    {"kyvraFree", false},             {"kyvraGetErrorString", false},  {"kyvraConstructModule", true},
    {"kyvraGetInterface", true},      {"kyvraReleaseModule", false},   {"getValuei", true},
    {"setValuei", true},              {"filterImage", false},          {"configure", false},
    {"compute", false},
};

// The ways of running out that a rule may throw, by the name it gives them.
std::optional<FaultThrow> faultThrowNamed(const std::string& name)
{
    if (name == "bad_alloc")
        return FaultThrow::BadAlloc;
    if (name == "opencv_no_memory")
        return FaultThrow::OpenCvNoMemory;
    if (name == "no_thread")
        return FaultThrow::NoThread;
    return std::nullopt;
}

// A whole decimal number in [low, high].
bool parseNumber(const std::string& text, long long low, long long high, long long& value)
{
    long long parsed = 0;
    if (parseWhole(text, parsed) != NumberParse::Ok || parsed < low || parsed > high)
        return false;
    value = parsed;
    return true;
}

// Fills `rule` piece by piece, so after false it may be half set and must be dropped, as
// parseFaultRules does. Example: "getValuei#16@2-4=5" gives status 5, then range "2-4", then id
// 16, leaving "getValuei" as the operation. Spaces are trimmed only at the ends and around '=';
// "getValuei #16=5" is refused because the name keeps its space.
bool parseRule(const std::string& ruleText, FaultRule& rule, std::string& why)
{
    const size_t equals = ruleText.rfind('=');
    if (equals == std::string::npos) {
        why = "no '=status'";
        return false;
    }
    long long status = 0;
    const std::string statusText = trimSpaces(ruleText.substr(equals + 1));
    if (const std::optional<FaultThrow> throws = faultThrowNamed(statusText)) {
        rule.throws = *throws;
        // The throwing forms carry a status too, so a caller of check that passes no `throws`
        // still gets a failure.
        status = kOutOfMemory;
    } else if (!parseNumber(statusText, INT_MIN, INT_MAX, status)) {
        why = "the status is not a whole number, bad_alloc, opencv_no_memory or no_thread";
        return false;
    }
    std::string head = trimSpaces(ruleText.substr(0, equals));
    std::string range;
    // The range is cut off before '#' is looked for, so the id text ends where '@' begins.
    const size_t at = head.find('@');
    if (at != std::string::npos) {
        range = head.substr(at + 1);
        head = head.substr(0, at);
    }
    std::string idText;
    const size_t hash = head.find('#');
    const bool hasId = hash != std::string::npos;
    if (hasId) {
        idText = head.substr(hash + 1);
        head = head.substr(0, hash);
    }
    bool takesId = false;
    if (!isFaultOperation(head, &takesId)) {
        why = "unknown operation '" + head + "'";
        return false;
    }
    rule.operation = head;
    if (hasId) {
        long long id = 0;
        if (!takesId) {
            why = head + " has no id argument to match with #";
            return false;
        }
        if (!parseNumber(idText, INT_MIN, INT_MAX, id)) {
            why = "the id after # is not a whole number";
            return false;
        }
        rule.id = static_cast<int>(id);
    }
    if (at != std::string::npos) {
        // Without a dash, substr takes the whole range and last equals first, so "@3" fires on the
        // third matching call only. "@-3" and "@2-" leave an empty number and are refused, and
        // "@5-3" fails because first is the lower bound for last.
        const size_t dash = range.find('-');
        const std::string firstText = range.substr(0, dash);
        if (!parseNumber(firstText, 1, LLONG_MAX, rule.first)) {
            why = "the call number after @ must be 1 or more";
            return false;
        }
        rule.last = rule.first;
        if (dash != std::string::npos && !parseNumber(range.substr(dash + 1), rule.first, LLONG_MAX, rule.last)) {
            why = "the range after @ must be n-m with m not below n";
            return false;
        }
    }
    if (status == 0 && rule.operation != "kyvraAlloc" && rule.operation != "kyvraFree") {
        why = "status 0 would report success for work not done";
        return false;
    }
    // The cast loses nothing: parseNumber has already held the status within int.
    rule.status = static_cast<int>(status);
    return true;
}

} // namespace

bool isFaultOperation(const std::string& operation, bool* takesId)
{
    for (const FaultOperation& op : kFaultOperations) {
        if (operation == op.name) {
            if (takesId != nullptr)
                *takesId = op.takesId;
            return true;
        }
    }
    return false;
}

// Parses into a local vector and moves it out only at the end, so a malformed text leaves the
// caller's `rules` as they were. Blank text succeeds and clears them.
bool parseFaultRules(const std::string& text, std::vector<FaultRule>& rules, std::string& error)
{
    std::vector<FaultRule> parsed;
    if (trimSpaces(text).empty()) {
        rules.clear();
        return true;
    }
    size_t start = 0;
    int number = 1;
    while (true) {
        const size_t comma = text.find(',', start);
        const std::string ruleText = trimSpaces(text.substr(start, comma == std::string::npos ? std::string::npos
                                                                                        : comma - start));
        FaultRule rule;
        std::string why;
        // A trailing or doubled comma ends up here: "compute=5," is reported as an empty rule 2.
        if (ruleText.empty())
            why = "empty rule";
        if (!why.empty() || !parseRule(ruleText, rule, why)) {
            error = "MORVEX_SIM_FAIL rule " + std::to_string(number) + " '" + ruleText + "': " + why +
                    " (expected operation[#id][@n[-m]]=status)";
            return false;
        }
        parsed.push_back(rule);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
        ++number;
    }
    rules = std::move(parsed);
    return true;
}

// Goes through all rules even after one has fired, because the later ones must still count the
// call. With "compute@1=5,compute@2=6" the first call returns 5 and brings both counts to 1; the
// second brings them to 2 and returns 6. Stopping at the first hit would delay the second rule by
// one call. When nothing fires, `throws` is left untouched.
std::optional<int> FaultInjector::check(const char* operation, std::optional<int> id, FaultThrow* throws)
{
    std::optional<int> fired;
    for (FaultRule& rule : rules_) {
        if (rule.operation != operation)
            continue;
        // A rule with an id never matches a call that passes none, and such a call is not counted
        // for it.
        if (rule.id && (!id || *rule.id != *id))
            continue;
        ++rule.matched;
        const bool inRange = rule.matched >= rule.first && (rule.last < 0 || rule.matched <= rule.last);
        if (inRange && !fired) {
            fired = rule.status;
            if (throws != nullptr)
                *throws = rule.throws;
        }
    }
    return fired;
}

} // namespace morvex
