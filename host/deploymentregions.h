#pragma once

#include <memory>

#include <QByteArray>
#include <QString>

// Beside this header in the tree and in the installed kit alike.
#include "regionwriter.h"

// The host kit's way to the three regions the library reads: under the deployment values this kit
// was built with (the library's own, compiled in masked). The values never leave the kit: a host
// program names a region, not its name or cipher key.
namespace orrishost {

enum class DeploymentRegion {
    Settings,     // {"SecureLogin": true|false}
    AccountSync,  // {"challengeValue": "...", "kwtId": "..."}
    KeyPair,      // keyPairJson(...) of a key pair from generateDeploymentKeyPair
};

// Creates the region (RegionWriter::create) under its deployment name and cipher key, at the size
// the library gives it when it finds none (regionformat.h) or at the size given, with the lock's
// bound given (the library's readers' by default). Null, with a reason in error, when it cannot be
// created.
std::unique_ptr<RegionWriter> createDeploymentRegion(
    DeploymentRegion region, QString* error = nullptr,
    int lockWaitMs = RegionWriter::kLockWaitMs);
std::unique_ptr<RegionWriter> createDeploymentRegion(
    DeploymentRegion region, int size, QString* error = nullptr,
    int lockWaitMs = RegionWriter::kLockWaitMs);

// generateKeyPair under the deployment's key passphrase: the private key the library can read.
bool generateDeploymentKeyPair(QByteArray& publicPem, QByteArray& privatePem);

}  // namespace orrishost
