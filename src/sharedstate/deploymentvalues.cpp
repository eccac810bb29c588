#include "sharedstate/deploymentvalues.h"

#include <openssl/crypto.h>

#include "sharedstate/deploymentvalues_data.h"

namespace orriscore {
namespace {

QByteArray unmask(const unsigned char (&masked)[deployment::kValueLength]) {
    QByteArray value(deployment::kValueLength, '\0');
    for (int i = 0; i < deployment::kValueLength; ++i) {
        value[i] = static_cast<char>(masked[i] ^ deployment::kPad[i]);
    }
    // A value ends before its first zero byte.
    const int end = value.indexOf('\0');
    if (end >= 0) {
        value.truncate(end);
    }
    return value;
}

}  // namespace

QByteArray settingsRegionValue() { return unmask(deployment::kSettingsRegionValue); }
QByteArray syncRegionValue() { return unmask(deployment::kSyncRegionValue); }
QByteArray keyPairRegionName() { return unmask(deployment::kKeyPairRegionName); }
QByteArray keyPairCipherKey() { return unmask(deployment::kKeyPairCipherKey); }
QByteArray keyPassphrase() { return unmask(deployment::kKeyPassphrase); }

void wipeBytes(QByteArray& bytes) {
    if (!bytes.isEmpty()) {
        // data() detaches, so a shared copy elsewhere is left alone.
        OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
    }
    bytes.clear();
}

}  // namespace orriscore
