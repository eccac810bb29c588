#pragma once

#include <QByteArray>

// Deployment values shared with the host process. Each is 36 one-byte characters; every call hands
// out a fresh copy that ends before its first zero byte, so callers can wipe theirs without
// touching others.
namespace orriscore {

QByteArray settingsRegionValue();
QByteArray syncRegionValue();
QByteArray keyPairRegionName();
QByteArray keyPairCipherKey();
QByteArray keyPassphrase();

}  // namespace orriscore
