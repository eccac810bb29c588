#include "common/wipebytes.h"

#include <openssl/crypto.h>

namespace orriscore {

void wipeBytes(QByteArray& bytes) {
    if (bytes.isDetached() && !bytes.isEmpty()) {
        OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
    }
    bytes.clear();
}

void wipeBytes(std::string& bytes) {
    wipeBytes(&bytes[0], bytes.size());
    bytes.clear();
}

void wipeBytes(char* data, std::size_t size) {
    if (size != 0) {
        OPENSSL_cleanse(data, size);
    }
}

}  // namespace orriscore
