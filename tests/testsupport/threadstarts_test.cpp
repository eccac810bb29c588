// The wait at the end of every Windows test program (support/threadstarts.h): a thread the loader
// has not yet started counts as starting until it has, and the wait is bounded.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include <algorithm>

#include "support/threadstarts.h"

namespace {

DWORD WINAPI waitForEvent(void* event) {
    WaitForSingleObject(static_cast<HANDLE>(event), INFINITE);
    return 0;
}

bool listed(DWORD id) {
    const std::vector<unsigned long> starting = orristest::threadsStillStarting();
    return std::find(starting.begin(), starting.end(), id) != starting.end();
}

TEST(ThreadStarts, AThreadCountsAsStartingUntilItRuns) {
    const HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(release, nullptr);
    DWORD id = 0;
    // Suspended, the thread exists but its start-up has not run.
    const HANDLE thread = CreateThread(nullptr, 0, waitForEvent, release, CREATE_SUSPENDED, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_TRUE(listed(id));
    EXPECT_FALSE(listed(GetCurrentThreadId()));
    EXPECT_FALSE(orristest::waitForThreadsToStart(20));  // gives up at its bound

    ResumeThread(thread);
    EXPECT_TRUE(orristest::waitForThreadsToStart(10000));
    EXPECT_FALSE(listed(id));

    SetEvent(release);
    EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    CloseHandle(thread);
    CloseHandle(release);
    EXPECT_TRUE(orristest::waitForThreadsToStart(0));
}

}  // namespace
#endif
