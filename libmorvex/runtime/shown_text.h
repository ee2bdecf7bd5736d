// The stand-in's own messages on standard error carry texts from outside
// (a path from MORVEX_SIM_RIGS, a rig file's contents): such a text is shown
// with every byte that is not printable ASCII, and the backslash, as a
// "\xNN" escape, so no message holds a control byte that a terminal would
// act on, a line end that would forge a line, or bytes that look like
// other bytes; two different texts never show the same.
#pragma once

#include <string>
#include <string_view>

namespace morvex {

std::string shownText(std::string_view text);

} // namespace morvex
