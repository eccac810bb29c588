#include "common/wipebytes.h"

#include <openssl/crypto.h>

namespace orriscore {

void wipeBytes(QByteArray& bytes) {
    if (!bytes.isEmpty()) {
        // data() detaches, so a shared copy elsewhere is left alone.
        OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
    }
    bytes.clear();
}

}  // namespace orriscore
