// The host kit's regions against the region table: each row's region is made at the row's size,
// under the name and key where the library's reader of that row finds what the kit wrote.
#include <gtest/gtest.h>
#include <QString>

#include "host/deploymentregions.h"
#include "sharedstate/regiontable.h"

namespace {

TEST(DeploymentRegions, EachRowIsWrittenWhereTheLibraryReadsIt) {
    for (const orriscore::RegionRow& row : orriscore::kRegionRows) {
        SCOPED_TRACE(row.label);
        QString error;
        const auto writer = orrishost::createDeploymentRegion(
            static_cast<orrishost::DeploymentRegion>(row.region), &error);
        ASSERT_TRUE(writer) << error.toStdString();
        EXPECT_EQ(writer->size(), row.size);
        ASSERT_TRUE(writer->writePlaintext(QByteArrayLiteral("{\"row\":\"") + row.label + "\"}"));
        const orriscore::RegionContent content = orriscore::readRegion(row.region);
        EXPECT_EQ(content.status, orriscore::RegionRead::Data);
        EXPECT_EQ(content.data.value(QStringLiteral("row")).toString(),
                  QString::fromLatin1(row.label));
    }
}

}  // namespace
