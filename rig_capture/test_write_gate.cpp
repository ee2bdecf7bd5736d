/*
 * Holds a writer back by polling for a path's existence, and reports whether checksums are
 * switched off; without RIG_CAPTURE_TEST_HOOKS both are fixed answers.
 */
#include "test_write_gate.h"

#ifdef RIG_CAPTURE_TEST_HOOKS

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <unistd.h>

void waitAtTestWriteGate()
{
    // Read once, at the first call; later changes to the variable go unnoticed.
    static const char* const gate = std::getenv("RIG_CAPTURE_TEST_WRITE_GATE");
    if (gate == nullptr || *gate == '\0')
        return;
    // access() only looks at the name: the gate is never opened.
    while (::access(gate, F_OK) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

bool checksumsOffForTest()
{
    const char* off = std::getenv("RIG_CAPTURE_TEST_NO_CHECKSUMS");
    return off != nullptr && *off != '\0';
}

#else

void waitAtTestWriteGate() {}

bool checksumsOffForTest()
{
    return false;
}

#endif
