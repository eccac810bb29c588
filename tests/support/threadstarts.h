#pragma once

// Under Wine 8 a process that ends while one of its threads is still starting (made, but not yet
// running any code of the program) can die of SIGSEGV inside Wine: the end of the process stops
// that thread in the middle of Wine's own set-up of it. gtest on Windows starts such a thread in a
// test process: the first SCOPED_TRACE or failure of a thread gives it thread-local values, and
// gtest starts a thread that waits for that thread to end to free them. After a short test the
// process ends a few milliseconds later. testmain.cpp therefore waits for every thread to have
// started before the program ends.

#ifdef _WIN32
#include <vector>

namespace orristest {

// The threads of this process, other than the calling one, that exist but have not started
// running yet (the loader has not yet told the program of them).
std::vector<unsigned long> threadsStillStarting();

// Waits until threadsStillStarting() is empty, for at most timeoutMs; false when it is not.
bool waitForThreadsToStart(int timeoutMs);

}  // namespace orristest
#endif
