#include "sharedstate/deploymentvalues.h"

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

}  // namespace orriscore
