#include "support/regionreads.h"

#include <atomic>

#include <QVariantMap>

#include "sharedstate/encryptedmemory.h"

// ORRIS_READDATA, defined by tests/CMakeLists.txt beside the link option that uses it, is the
// Itanium-ABI name of orriscore::KEncryptedMemory::readData(QVariantMap&); the linker's --wrap
// sends every call from another object file to __wrap_<name>, and __real_<name> reaches the
// function.
#ifndef ORRIS_READDATA
#error "ORRIS_READDATA (the wrapped symbol's name) comes from the build"
#endif
#define ORRIS_CAT(a, b) a##b
#define ORRIS_WRAPPED(prefix, name) ORRIS_CAT(prefix, name)

// The wrapper stands in for a member function, so it must use the member functions' calling
// convention: the object first, as an ordinary argument, everywhere but 32-bit Windows, where
// member functions are __thiscall (the object in ECX, the callee pops the other arguments).
#if defined(_WIN32) && defined(__i386__)
#define ORRIS_MEMBER_CALL __attribute__((thiscall))
#else
#define ORRIS_MEMBER_CALL
#endif

namespace {
std::atomic<int> g_reads{0};
}

extern "C" bool ORRIS_MEMBER_CALL ORRIS_WRAPPED(__real_,
                                                ORRIS_READDATA)(orriscore::KEncryptedMemory* self,
                                                                QVariantMap& data);

extern "C" bool ORRIS_MEMBER_CALL ORRIS_WRAPPED(__wrap_,
                                                ORRIS_READDATA)(orriscore::KEncryptedMemory* self,
                                                                QVariantMap& data) {
    // Counted after the call, so the compiler cannot turn the wrapper into a bare jump, which
    // would pass a wrong calling convention through unnoticed.
    const bool result = ORRIS_WRAPPED(__real_, ORRIS_READDATA)(self, data);
    ++g_reads;
    return result;
}

namespace orristest {

int regionReads() { return g_reads.load(); }

}  // namespace orristest
