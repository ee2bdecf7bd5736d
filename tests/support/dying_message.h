// The message a death test expects, as a regular expression over what the
// dying process wrote to standard error. Under an emulator (the i386 run)
// the emulator adds its own line after an abort, "qemu: uncaught target
// signal 6 (Aborted) - core dumped"; that line is not the program's and is
// dropped before matching, so the same expectations hold everywhere.
#pragma once

#include <string>

#include <gtest/gtest.h>

testing::Matcher<const std::string&> dyingMessage(const std::string& pattern);
