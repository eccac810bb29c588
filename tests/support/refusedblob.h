#pragma once

#include <QByteArray>
#include <QString>

namespace orristest {

// A region blob encrypted under otherKey whose padding key refuses, as hex for orris-region's
// --blob-hex. About one blob in 256 under a wrong key ends in bytes that pass as padding (and then
// reads as text that is not JSON); this one never does, so a test of "does not decrypt" holds on
// every run.
QString blobRefusedBy(const QByteArray& key, const QByteArray& otherKey);

}  // namespace orristest
