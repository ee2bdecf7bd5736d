// A hook for the tests and the capture benchmark, to hold writing up as a
// stalled disk would: only built into test builds (RIG_CAPTURE_TEST_HOOKS).
// In a test build, when RIG_CAPTURE_TEST_WRITE_GATE names a path, each write
// waits while something exists under that path. In other builds it does
// nothing and the variable is never read.
#pragma once

void waitAtTestWriteGate();

// For the capture benchmark, to measure what the checksums cost: in a test
// build, true when RIG_CAPTURE_TEST_NO_CHECKSUMS is set and not empty, and
// the capture then writes no checksums.xxh128. False in other builds.
bool checksumsOffForTest();
