// The host kit's regions against the region table: each row's region is made at the row's size,
// under the name and key where the library's reader of that row finds what the kit wrote.
#include <gtest/gtest.h>

#include <iterator>

#include <QFile>
#include <QString>
#include <QStringList>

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

// The kit's table of regions, which host teams build from, gives one line per row of the table,
// in its order, with the row's size.
TEST(DeploymentRegions, TheKitsTableGivesEachRowsSize) {
    QFile file(QStringLiteral(ORRIS_SOURCE_DIR "/docs/kit.md"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString text = QString::fromUtf8(file.readAll());
    const QString header = QStringLiteral("| region | `QSharedMemory` key |");
    ASSERT_TRUE(text.contains(header));
    // The lines after the header and its rule, up to the first that is not a table line.
    const QStringList after = text.section(header, 1).split(QLatin1Char('\n')).mid(2);
    QStringList lines;
    for (const QString& line : after) {
        if (!line.startsWith(QLatin1String("| "))) break;
        lines << line;
    }
    ASSERT_EQ(lines.size(), static_cast<int>(std::size(orriscore::kRegionRows)));
    for (size_t i = 0; i < std::size(orriscore::kRegionRows); ++i) {
        const orriscore::RegionRow& row = orriscore::kRegionRows[i];
        SCOPED_TRACE(row.label);
        // | region | key | cipher key | size | plaintext |
        EXPECT_EQ(lines[static_cast<int>(i)].section(QLatin1Char('|'), 4, 4).trimmed(),
                  QString::number(row.size))
            << lines[static_cast<int>(i)].toStdString();
    }
}

}  // namespace
