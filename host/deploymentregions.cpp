#include "host/deploymentregions.h"

#include "common/wipebytes.h"
#include "host/keypairgen.h"
#include "host/regionwriter.h"
#include "sharedstate/deploymentvalues.h"
#include "sharedstate/regionformat.h"

namespace orrishost {

namespace {

int defaultSize(DeploymentRegion region) {
    switch (region) {
        case DeploymentRegion::Settings:
            return orrisformat::kSettingsRegionSize;
        case DeploymentRegion::AccountSync:
            return orrisformat::kSyncRegionSize;
        case DeploymentRegion::KeyPair:
            return orrisformat::kKeyPairRegionSize;
    }
    return 0;
}

}  // namespace

std::unique_ptr<RegionWriter> createDeploymentRegion(DeploymentRegion region, QString* error,
                                                     int lockWaitMs) {
    return createDeploymentRegion(region, defaultSize(region), error, lockWaitMs);
}

std::unique_ptr<RegionWriter> createDeploymentRegion(DeploymentRegion region, int size,
                                                     QString* error, int lockWaitMs) {
    // Name as text, cipher key as bytes: the settings and account sync regions use their value
    // for both (its UTF-8 bytes are its bytes), the key pair has a key of its own.
    QByteArray name;
    QByteArray key;
    switch (region) {
        case DeploymentRegion::Settings:
            name = orriscore::settingsRegionValue();
            key = orriscore::settingsRegionValue();
            break;
        case DeploymentRegion::AccountSync:
            name = orriscore::syncRegionValue();
            key = orriscore::syncRegionValue();
            break;
        case DeploymentRegion::KeyPair:
            name = orriscore::keyPairRegionName();
            key = orriscore::keyPairCipherKey();
            break;
    }
    auto writer = RegionWriter::create(QString::fromUtf8(name), key, size, error, lockWaitMs);
    orriscore::wipeBytes(name);
    // key's buffer is now the writer's own copy (shared), which it keeps for its writes.
    return writer;
}

bool generateDeploymentKeyPair(QByteArray& publicPem, QByteArray& privatePem) {
    QByteArray passphrase = orriscore::keyPassphrase();
    const bool made = generateKeyPair(passphrase, publicPem, privatePem);
    orriscore::wipeBytes(passphrase);
    return made;
}

}  // namespace orrishost
