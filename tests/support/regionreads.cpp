#include "support/regionreads.h"

#include <atomic>

#include <QVariantMap>

#include "sharedstate/encryptedmemory.h"

// Itanium-ABI name of orriscore::KEncryptedMemory::readData(QVariantMap&); a member function takes its
// object as the first argument.
#define ORRIS_READDATA _ZN9orriscore16KEncryptedMemory8readDataER4QMapI7QString8QVariantE
#define ORRIS_CAT(a, b) a##b
#define ORRIS_WRAPPED(prefix, name) ORRIS_CAT(prefix, name)

namespace {
std::atomic<int> g_reads{0};
}

extern "C" bool ORRIS_WRAPPED(__real_, ORRIS_READDATA)(orriscore::KEncryptedMemory* self,
                                                       QVariantMap& data);

extern "C" bool ORRIS_WRAPPED(__wrap_, ORRIS_READDATA)(orriscore::KEncryptedMemory* self,
                                                       QVariantMap& data) {
    ++g_reads;
    return ORRIS_WRAPPED(__real_, ORRIS_READDATA)(self, data);
}

namespace orristest {

int regionReads() { return g_reads.load(); }

}  // namespace orristest
