#include "sharedstate/regiontable.h"

#include <QSharedMemory>
#include <QString>

#include "common/wipebytes.h"
#include "sharedstate/regionlock.h"

namespace orriscore {
namespace {

constexpr bool rowsFollowTheEnum() {
    for (int i = 0; i < static_cast<int>(sizeof kRegionRows / sizeof kRegionRows[0]); ++i) {
        if (static_cast<int>(kRegionRows[i].region) != i) return false;
    }
    return true;
}
static_assert(rowsFollowTheEnum(), "regionRow indexes the rows by their Region");

// Wipes its bytes when it goes: after the reader that a return statement makes from them.
struct WipedOnReturn {
    QByteArray bytes;
    ~WipedOnReturn() { wipeBytes(bytes); }
};

}  // namespace

KEncryptedMemory openRegion(Region region) {
    const RegionRow& row = regionRow(region);
    WipedOnReturn name{row.name()};
    WipedOnReturn key{row.cipherKey()};
    return KEncryptedMemory(QString::fromUtf8(name.bytes), row.size, key.bytes,
                            QSharedMemory::ReadOnly, kRegionLockWaitMs);
}

RegionContent readRegion(Region region) {
    RegionContent content;
    KEncryptedMemory reader = openRegion(region);
    content.read = reader.readData(content.data);
    content.status = reader.lastRead();
    content.faulted = !content.read && reader.lastReadFaulted();
    return content;
}

}  // namespace orriscore
