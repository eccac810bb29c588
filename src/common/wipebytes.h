#pragma once

#include <QByteArray>

namespace orriscore {

// Overwrites a byte array's bytes in place (for secrets that are done with).
void wipeBytes(QByteArray& bytes);

}  // namespace orriscore
