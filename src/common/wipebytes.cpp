#include "common/wipebytes.h"

#include <openssl/crypto.h>

namespace orriscore {

void wipeBytes(QByteArray& bytes) {
    if (bytes.isDetached() && !bytes.isEmpty()) {
        OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
    }
    bytes.clear();
}

}  // namespace orriscore
