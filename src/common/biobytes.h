#pragma once

#include <openssl/bio.h>
#include <QByteArray>

namespace orriscore {

// What a memory BIO holds, as a byte array; empty when it holds nothing.
QByteArray memoryBioBytes(BIO* bio);

}  // namespace orriscore
