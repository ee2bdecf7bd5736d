// Text that comes from outside the program (the command line, a file, a
// client of the preview) is printed through this one function, so that it
// can never play tricks on a terminal.
#pragma once

#include <string>

// `text` with every control byte and DEL written as \xHH.
std::string outsideText(const std::string& text);
