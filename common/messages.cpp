/*
 * Sends each message through stdio's stderr.
 */
#include "messages.h"

#include <cstdio>

void printMessage(const std::string& line)
{
    // Percent signs in line print literally.
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}
