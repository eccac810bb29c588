#include "entry/activationgate.h"

#include <QSettings>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include "common/wipebytes.h"
#include "sharedstate/deploymentvalues.h"
#include "sharedstate/encryptedmemory.h"
#include "sharedstate/regionformat.h"

namespace orriscore {
namespace {

bool settingsStoreSwitch() {
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromUtf8(orrisformat::kSettingsOrganization),
                       QString::fromUtf8(orrisformat::kSettingsApplication));
    return settings.value(QString::fromUtf8(orrisformat::kSettingsSwitchPath), false).toBool();
}

}  // namespace

bool isSecureLoginEnabled() {
    // The value names the region (as text, which Qt keeps) and is its cipher key; the reader holds
    // the key from here on and wipes it when it goes.
    QByteArray value = settingsRegionValue();
    KEncryptedMemory region(QString::fromUtf8(value), orrisformat::kSettingsRegionSize, value,
                            QSharedMemory::ReadOnly);
    wipeBytes(value);
    QVariantMap settings;
    const QString key = QString::fromUtf8(orrisformat::kSecureLoginEntry);
    if (region.readData(settings) && settings.contains(key)) {
        return settings.value(key).toBool();
    }
    return settingsStoreSwitch();
}

bool secureLoginSwitch() {
    static const bool enabled = isSecureLoginEnabled();
    return enabled;
}

}  // namespace orriscore
