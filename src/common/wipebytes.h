#pragma once

#include <cstddef>
#include <string>

#include <QByteArray>

namespace orriscore {

// Lets go of a secret byte array: the holder that is the buffer's last overwrites its bytes in
// place and empties the array; a holder that shares the buffer only lets go, and the last one
// wipes it. (Writing through data() on a shared buffer would wipe a fresh copy and leave the bytes
// that held the secret.)
void wipeBytes(QByteArray& bytes);

// Overwrites a string's bytes in place and empties it (a std::string never shares its buffer).
void wipeBytes(std::string& bytes);

// Overwrites size bytes at data in place: memory that is the caller's alone, such as argv.
void wipeBytes(char* data, std::size_t size);

}  // namespace orriscore
