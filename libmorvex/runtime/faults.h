// Fault injection (MORVEX_SIM_FAIL): rules that make chosen calls return a
// chosen status instead of doing their work.
//
//   rule[,rule...]   rule = operation[#id][@n[-m]]=status
//
// A rule matches a call of `operation` (a kyvra* operation by its full name,
// or setValuei, getValuei, filterImage, configure, compute), and with #id only
// a call whose id argument is `id` (the value id of value queries and
// setValuei/getValuei, the interface id of kyvraGetInterface, the module kind
// of kyvraConstructModule). Each rule counts its own matching calls from 1;
// with @n it fires on the n-th only, with @n-m on the n-th to m-th, without @
// on every one. When several rules fire, the first one listed wins.
//
// The status may also name a way of running out, thrown where the rule
// fires as if it happened there, which the library's boundary must turn into
// status 10: "bad_alloc" (std::bad_alloc), "opencv_no_memory" (OpenCV's
// cv::Exception with StsNoMem) or "no_thread" (std::system_error with
// resource_unavailable_try_again, what std::thread throws when
// pthread_create cannot start one).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace morvex {

// What a rule throws instead of returning its status.
enum class FaultThrow { Nothing, BadAlloc, OpenCvNoMemory, NoThread };

struct FaultRule {
    std::string operation;
    std::optional<int> id;
    long long first = 1; // 1-based, inclusive
    long long last = -1; // inclusive; -1: no end
    int status = 0;
    FaultThrow throws = FaultThrow::Nothing; // "=bad_alloc", "=opencv_no_memory", "=no_thread"
    long long matched = 0; // matching calls seen so far
};

// Parses a MORVEX_SIM_FAIL text. An empty text gives no rules. False with
// `error` naming the rule and the fault when the text is malformed.
bool parseFaultRules(const std::string& text, std::vector<FaultRule>& rules, std::string& error);

// True for the operations a rule may name, and whether they take #id.
bool isFaultOperation(const std::string& operation, bool* takesId = nullptr);

class FaultInjector {
public:
    void setRules(std::vector<FaultRule> rules) { rules_ = std::move(rules); }
    bool empty() const { return rules_.empty(); }

    // Counts the call against every matching rule; the status to return
    // instead of doing the work when one of them fires; `throws`, when
    // given, tells what that rule asks to throw instead.
    std::optional<int> check(const char* operation, std::optional<int> id, FaultThrow* throws = nullptr);

private:
    std::vector<FaultRule> rules_;
};

} // namespace morvex
