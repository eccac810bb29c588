#pragma once

namespace orristest {

// How many region reads (KEncryptedMemory::readData calls) this process has made. Test programs are
// linked with the linker's --wrap on readData, so production code carries no counting hook.
int regionReads();

}  // namespace orristest
