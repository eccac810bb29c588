// The settings model: what the settings region (written by the host tool in another process) holds,
// entry by entry, and what its read found.
#include <memory>

#include <gtest/gtest.h>
#include <QJsonValue>

#include "sharedstate/deploymentvalues.h"
#include "sharedstate/settingsstate.h"
#include "support/hostregiontool.h"
#include "support/refusedblob.h"

using orristest::HostRegionTool;

TEST(SettingsState, SecureLoginAsTheRegionHoldsIt) {
    struct Case {
        const char* name;
        QStringList region;  // the tool's options after --settings; empty for no region
        orriscore::RegionRead read;
        bool holds;
        QVariant value;
    };
    const Case cases[] = {
        {"on",
         {QStringLiteral("--json"), QStringLiteral(R"({"SecureLogin":true})")},
         orriscore::RegionRead::Data,
         true,
         true},
        // The number as Qt's JSON holds it.
        {"a number, as the region has it",
         {QStringLiteral("--json"), QStringLiteral(R"({"SecureLogin":0,"Other":1})")},
         orriscore::RegionRead::Data,
         true,
         QJsonValue(0).toVariant()},
        {"other entries only",
         {QStringLiteral("--json"), QStringLiteral(R"({"Other":true})")},
         orriscore::RegionRead::Data,
         false,
         {}},
        {"does not decrypt",
         {QStringLiteral("--blob-hex"),
          orristest::blobRefusedBy(orriscore::settingsRegionValue(),
                                   QByteArrayLiteral("0123456789abcdef0123456789abcdef0123"))},
         orriscore::RegionRead::NotDecrypted,
         false,
         {}},
        {"no region", {}, orriscore::RegionRead::Absent, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<HostRegionTool> host;
        if (!c.region.isEmpty()) {
            host = std::make_unique<HostRegionTool>(QStringList{QStringLiteral("--settings")} +
                                                    c.region);
            ASSERT_TRUE(host->started()) << host->stderrText().toStdString();
        }
        const KSettingsState settings;
        EXPECT_EQ(settings.regionRead(), c.read);
        EXPECT_FALSE(settings.readFaulted());
        EXPECT_EQ(settings.holdsSecureLogin(), c.holds);
        EXPECT_EQ(settings.secureLogin(), c.value);
        // QVariant's == converts (false equals 0): the type shows it is the region's own value.
        EXPECT_EQ(settings.secureLogin().userType(), c.value.userType());
    }
}
