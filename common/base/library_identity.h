// Which libmorvex the process has loaded, found without calling it: the
// loader already knows the file it mapped for the program's libmorvex.so.
#pragma once

#include <string>

// "<path as loaded> (<real path>, soname <soname>)", or "not loaded" when no
// libmorvex.so is in the process. The real path is left out when it is the
// same as the loaded path, the soname when the library has none.
std::string loadedLibmorvex();
