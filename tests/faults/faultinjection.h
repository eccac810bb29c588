#pragma once

// The fault-injection harness's switchboard. While armed on the calling thread it counts the
// events of one kind that the library's own code causes (the script layer's work and nested
// OpenSSL calls are left out) and makes the Nth one fail: an allocation answers null (operator new
// throws std::bad_alloc), an OpenSSL call answers its failure value without running.
#include <string>

namespace orrisfaults {

enum class Kind { Allocation, OpenSsl, SystemCall };

// Arms the calling thread: the failAt-th event of kind fails (0: none, only counted).
void arm(Kind kind, long failAt);

// While one lives, an armed stretch counts only what runs inside the library's handlers and
// interceptors as the layer calls them, not the test's own code around a page call.
struct PageCallsOnly {
    PageCallsOnly();
    ~PageCallsOnly();
};
// Disarms; what the armed stretch saw.
struct Tally {
    Kind kind = Kind::Allocation;
    long events = 0;  // events counted
    bool injected = false;
    std::string failed;  // the OpenSSL function that was failed, if any
};
Tally disarm();

// The system calls of the regions and their locks (systemcalls.cpp): which of a function's errnos
// a failed call gives, by its place in the function's row (the last one when the row is shorter).
void setErrnoChoice(int choice);
int errnoChoice();
// Asked by the system call interposers: whether this call of name fails; its errno then.
bool systemCallFails(const char* name, int& error);

// Asked by the OpenSSL wrappers (opensslwraps.cpp): whether this call of name fails.
bool openSslCallFails(const char* name);
// Around the real call: calls OpenSSL makes inside it are its own, not counted.
struct InsideOpenSsl {
    InsideOpenSsl();
    ~InsideOpenSsl();
};

}  // namespace orrisfaults
