#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include "sharedstate/deploymentvalues.h"
#include "sharedstate/encryptedmemory.h"
#include "sharedstate/regionformat.h"

// The host's regions, one row each: the one place that pairs a region with its name, cipher key
// and size. The library's readers, the host kit, the tools and the tests that mean "every region"
// take them from here. Name and key are deployment values: each call hands out a fresh copy that
// the caller wipes, and no row holds one.
namespace orriscore {

enum class Region { Settings, AccountSync, KeyPair };

struct RegionRow {
    Region region;
    // What the kit and the tools call the region (orris-region's --settings, "write settings").
    const char* label;
    // The name is text (the values are printable ASCII); the settings and account sync regions
    // use their value for both name and key.
    QByteArray (*name)();
    QByteArray (*cipherKey)();
    int size;
};

inline constexpr RegionRow kRegionRows[] = {
    {Region::Settings, "settings", settingsRegionValue, settingsRegionValue,
     orrisformat::kSettingsRegionSize},
    {Region::AccountSync, "sync", syncRegionValue, syncRegionValue, orrisformat::kSyncRegionSize},
    {Region::KeyPair, "keypair", keyPairRegionName, keyPairCipherKey,
     orrisformat::kKeyPairRegionSize},
};

constexpr const RegionRow& regionRow(Region region) {
    return kRegionRows[static_cast<int>(region)];
}

// A reader of the region, opened as the library opens it: read-only, waiting for the region's lock
// at most the library's bound. The copies of the name and key are wiped once the reader has them
// (the reader keeps its own key and wipes it when it goes).
KEncryptedMemory openRegion(Region region);

// One read of the region through openRegion's reader.
struct RegionContent {
    bool read = false;  // readData's answer: a JSON object with at least one member
    RegionRead status = RegionRead::NotRead;
    // Not read for want of resources, rather than for what the region holds.
    bool faulted = false;
    QVariantMap data;
};
RegionContent readRegion(Region region);

// An entry of a region's object (orrisformat::k...Entry) as the key a map lookup takes, made once.
template <const char* kEntry>
const QString& entryKey() {
    static const QString key = QString::fromUtf8(kEntry);
    return key;
}

}  // namespace orriscore
