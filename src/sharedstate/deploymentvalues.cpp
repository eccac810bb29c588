/*
 * Unmasks the requested deployment value into a new buffer on every call and keeps no copy here.
 */
#include "sharedstate/deploymentvalues.h"

#include "sharedstate/deploymentvalues_data.h"

namespace orriscore {
namespace {

QByteArray valueOf(deployment::Value which) {
    // unmask fills all 36 bytes, so the buffer needs its full size beforehand.
    QByteArray value(deployment::kValueLength, '\0');
    deployment::unmask(which, value.data());
    // A value ends before its first zero byte.
    const int end = value.indexOf('\0');
    // Without a zero byte indexOf gives -1 and all 36 stay; a zero at index 10 leaves 10 bytes.
    if (end >= 0) {
        value.truncate(end);
    }
    return value;
}

}  // namespace

QByteArray settingsRegionValue() { return valueOf(deployment::Value::SettingsRegion); }
QByteArray syncRegionValue() { return valueOf(deployment::Value::SyncRegion); }
QByteArray keyPairRegionName() { return valueOf(deployment::Value::KeyPairRegionName); }
QByteArray keyPairCipherKey() { return valueOf(deployment::Value::KeyPairCipherKey); }
QByteArray keyPassphrase() { return valueOf(deployment::Value::KeyPassphrase); }

}  // namespace orriscore
