#include "host/deploymentregions.h"

#include "common/wipebytes.h"
#include "host/keypairgen.h"
#include "host/regionwriter.h"
#include "sharedstate/deploymentvalues.h"
#include "sharedstate/regiontable.h"

namespace orrishost {

namespace {

// The kit names the library's regions by the table's own numbers.
static_assert(static_cast<int>(DeploymentRegion::Settings) ==
                      static_cast<int>(orriscore::Region::Settings) &&
                  static_cast<int>(DeploymentRegion::AccountSync) ==
                      static_cast<int>(orriscore::Region::AccountSync) &&
                  static_cast<int>(DeploymentRegion::KeyPair) ==
                      static_cast<int>(orriscore::Region::KeyPair),
              "DeploymentRegion follows orriscore::Region");

const orriscore::RegionRow& rowOf(DeploymentRegion region) {
    return orriscore::regionRow(static_cast<orriscore::Region>(region));
}

}  // namespace

std::unique_ptr<RegionWriter> createDeploymentRegion(DeploymentRegion region, QString* error,
                                                     int lockWaitMs) {
    return createDeploymentRegion(region, rowOf(region).size, error, lockWaitMs);
}

std::unique_ptr<RegionWriter> createDeploymentRegion(DeploymentRegion region, int size,
                                                     QString* error, int lockWaitMs) {
    QByteArray name = rowOf(region).name();
    auto writer = RegionWriter::create(QString::fromUtf8(name), rowOf(region).cipherKey(), size,
                                       error, lockWaitMs);
    orriscore::wipeBytes(name);
    // The key's buffer is now the writer's own copy (shared), which it keeps for its writes.
    return writer;
}

bool generateDeploymentKeyPair(QByteArray& publicPem, QByteArray& privatePem) {
    QByteArray passphrase = orriscore::keyPassphrase();
    const bool made = generateKeyPair(passphrase, publicPem, privatePem);
    orriscore::wipeBytes(passphrase);
    return made;
}

}  // namespace orrishost
