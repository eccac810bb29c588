#pragma once

#include <QByteArray>

// Deployment values shared with the host process. Each is 36 one-byte characters; every call hands out
// a fresh copy that ends before its first zero byte, so callers can wipe theirs without touching others.
namespace orriscore {

QByteArray settingsRegionValue();
QByteArray syncRegionValue();
QByteArray keyPairRegionName();
QByteArray keyPairCipherKey();
QByteArray keyPassphrase();

// Overwrites a byte array's bytes in place (for secrets that are done with).
void wipeBytes(QByteArray& bytes);

}  // namespace orriscore
