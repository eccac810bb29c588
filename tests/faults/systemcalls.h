#pragma once

// The system calls of the regions and their locks that the harness fails, each with the errnos it
// really gives (systemcalls.cpp).
#include <functional>
#include <string>
#include <vector>

namespace orrisfaults {

struct SystemCallRow {
    const char* name;
    std::vector<int> errnos;  // in the order the passes take them
};

const std::vector<SystemCallRow>& systemCallRows();
// The errno of name's failure for the pass choice (its last one when the row is shorter).
int systemCallErrno(const char* name, int choice);
// The most errnos any row has: the passes an operation needs.
int mostErrnos();
// Whether name's row has an errno for the pass choice.
bool systemCallHasErrno(const char* name, int choice);

// The System V IPC functions the library's archives and Qt Core import (read at build time,
// tests.cmake): each must have a row.
const std::vector<std::string>& importedIpcFunctions();

// How many real semtimedop calls ended in EINTR (a signal during the wait).
int interruptedLockWaits();

// Runs hook once, right after the next semctl(GETPID) of this process returns: what another
// process may do between a look at a lock's last taker and what follows from it.
void afterNextLastTakerLook(std::function<void()> hook);

}  // namespace orrisfaults
