#include "support/threadstarts.h"

#ifdef _WIN32
#include <windows.h>
// After windows.h, whose types it uses.
#include <tlhelp32.h>

#include <algorithm>

namespace orristest {
namespace {

// The threads the loader has told the program of (DLL_THREAD_ATTACH) and that have not ended. A
// plain lock and a list made on first use: the callback may run before the program's statics are
// made.
SRWLOCK g_lock = SRWLOCK_INIT;
std::vector<DWORD>* g_started = nullptr;

void NTAPI onThreadEvent(PVOID /*module*/, DWORD reason, PVOID /*reserved*/) {
    if (reason != DLL_THREAD_ATTACH && reason != DLL_THREAD_DETACH) return;
    const DWORD id = GetCurrentThreadId();
    AcquireSRWLockExclusive(&g_lock);
    if (!g_started) g_started = new std::vector<DWORD>;
    g_started->erase(std::remove(g_started->begin(), g_started->end(), id), g_started->end());
    if (reason == DLL_THREAD_ATTACH) g_started->push_back(id);
    ReleaseSRWLockExclusive(&g_lock);
}

bool hasStarted(DWORD id) {
    AcquireSRWLockShared(&g_lock);
    const bool started =
        g_started && std::find(g_started->begin(), g_started->end(), id) != g_started->end();
    ReleaseSRWLockShared(&g_lock);
    return started;
}

}  // namespace

// The program's TLS callback: the loader calls it in each new thread once the thread has been set
// up, before the thread runs its own function.
extern "C" __attribute__((section(".CRT$XLY"), used))
const PIMAGE_TLS_CALLBACK orristest_threadStarts = onThreadEvent;

std::vector<unsigned long> threadsStillStarting() {
    std::vector<unsigned long> starting;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return starting;
    const DWORD process = GetCurrentProcessId();
    const DWORD self = GetCurrentThreadId();
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == process && entry.th32ThreadID != self &&
            !hasStarted(entry.th32ThreadID)) {
            starting.push_back(entry.th32ThreadID);
        }
        entry.dwSize = sizeof entry;
    }
    CloseHandle(snapshot);
    return starting;
}

bool waitForThreadsToStart(int timeoutMs) {
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeoutMs);
    while (!threadsStillStarting().empty()) {
        if (GetTickCount64() >= deadline) return false;
        Sleep(1);
    }
    return true;
}

}  // namespace orristest
#endif
