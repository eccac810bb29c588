// What a region read found (the reader's lastRead, which support tools show): one status for each
// way a read can fail, and readData still true exactly when the status is Data.
#include <memory>

#include <gtest/gtest.h>
#include <QSharedMemory>
#include <QVariantMap>

#include "sharedstate/encryptedmemory.h"
#include "sharedstate/regionlock.h"
#include "support/hostregiontool.h"
#include "support/ipckeys.h"
#include "support/refusedblob.h"
#include "support/testenv.h"

using orriscore::KEncryptedMemory;
using orriscore::RegionRead;

namespace orriscore {
// Failures name the status by its number in the enum's order.
void PrintTo(RegionRead read, std::ostream* out) {
    *out << "RegionRead " << static_cast<int>(read);
}
}  // namespace orriscore

namespace {

const QByteArray kKey = "status-key-for-the-test-region-01234";
const QByteArray kOtherKey = "another-key-another-key-another-key-";

struct StatusCase {
    const char* name;
    QStringList content;  // the host tool's content options; no host at all when empty
    RegionRead expected;
};

}  // namespace

TEST(RegionReadStatus, EachFailureHasItsOwnStatus) {
    const StatusCase cases[] = {
        {"no region at all", {}, RegionRead::Absent},
        {"zero-filled region (L = 0)", {"--empty"}, RegionRead::NoData},
        {"negative L", {"--json", R"({"a":1})", "--length", "-5"}, RegionRead::NoData},
        {"L beyond the mapping",
         // Past what the system maps, which on Windows is whole pages.
         {"--size", "64", "--json", "{}", "--length",
          QString::number(orristest::mappedSize(64) - 3)},
         RegionRead::LengthOutOfBounds},
        {"blob of the IV alone",
         {"--blob-hex", "00112233445566778899aabbccddeeff"},
         RegionRead::NotDecrypted},
        {"blob not a whole number of blocks",
         {"--blob-hex", "00112233445566778899aabbccddeeff0011223344"},
         RegionRead::NotDecrypted},
        {"encrypted under another key",
         {"--blob-hex", orristest::blobRefusedBy(kKey, kOtherKey)},
         RegionRead::NotDecrypted},
        {"text that is not JSON", {"--json", "SecureLogin=true"}, RegionRead::NotJson},
        {"JSON array", {"--json", "[1,2,3]"}, RegionRead::NotAnObject},
        // Qt 5 parses no lone value at the top, yet it is JSON.
        {"a JSON string", {"--json", R"("SecureLogin")"}, RegionRead::NotAnObject},
        {"a JSON number", {"--json", "12"}, RegionRead::NotAnObject},
        {"two JSON values", {"--json", "1,2"}, RegionRead::NotJson},
        {"empty JSON object", {"--json", "{}"}, RegionRead::NotAnObject},
        {"object with a member", {"--json", R"({"SecureLogin":true})"}, RegionRead::Data},
    };
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = orristest::freshRegionName(QStringLiteral("orristest-status-"));
        std::unique_ptr<orristest::HostRegionTool> host;
        if (!c.content.isEmpty()) {
            host = std::make_unique<orristest::HostRegionTool>(
                QStringList{QStringLiteral("--region"), name, QStringLiteral("--key"),
                            QString::fromLatin1(kKey)} +
                c.content);
            ASSERT_TRUE(host->started()) << host->stderrText().toStdString();
        }
        KEncryptedMemory reader(name, 4096, kKey, QSharedMemory::ReadOnly,
                                orriscore::kRegionLockWaitMs);
        EXPECT_EQ(reader.lastRead(), RegionRead::NotRead);
        QVariantMap data;
        EXPECT_EQ(reader.readData(data), c.expected == RegionRead::Data);
        EXPECT_EQ(reader.lastRead(), c.expected);
    }
}

TEST(RegionReadStatus, ARegionThatCannotBeAttachedSaysSo) {
    // Size 0 cannot be created and nothing exists to attach to, so the reader stays unattached.
    KEncryptedMemory reader(orristest::freshRegionName(QStringLiteral("orristest-status-")), 0,
                            kKey, QSharedMemory::ReadOnly, orriscore::kRegionLockWaitMs);
    QVariantMap data;
    EXPECT_FALSE(reader.readData(data));
    EXPECT_EQ(reader.lastRead(), RegionRead::CannotAttach);
}
