#pragma once

#include <QByteArray>

namespace orriscore {

// Lets go of a secret byte array: the holder that is the buffer's last overwrites its bytes in
// place and empties the array; a holder that shares the buffer only lets go, and the last one
// wipes it. (Writing through data() on a shared buffer would wipe a fresh copy and leave the bytes
// that held the secret.)
void wipeBytes(QByteArray& bytes);

}  // namespace orriscore
