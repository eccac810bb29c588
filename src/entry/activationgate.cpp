#include "entry/activationgate.h"

#include <QSettings>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include "common/wipebytes.h"
#include "sharedstate/deploymentvalues.h"
#include "sharedstate/encryptedmemory.h"
#include "sharedstate/regionformat.h"
#include "sharedstate/regionlock.h"

namespace orriscore {
namespace {

// The store's value, invalid when it holds none; that converts to false, the default.
QVariant settingsStoreValue() {
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromUtf8(orrisformat::kSettingsOrganization),
                       QString::fromUtf8(orrisformat::kSettingsApplication));
    return settings.value(QString::fromUtf8(orrisformat::kSettingsSwitchPath));
}

}  // namespace

SwitchDecision decideSecureLoginSwitch() {
    SwitchDecision decision;
    // The value names the region (as text, which Qt keeps) and is its cipher key; the reader holds
    // the key from here on and wipes it when it goes.
    QByteArray value = settingsRegionValue();
    KEncryptedMemory region(QString::fromUtf8(value), orrisformat::kSettingsRegionSize, value,
                            QSharedMemory::ReadOnly, kRegionLockWaitMs);
    wipeBytes(value);
    QVariantMap settings;
    const QString key = QString::fromUtf8(orrisformat::kSecureLoginEntry);
    const bool read = region.readData(settings);
    decision.settingsRegion = region.lastRead();
    if (read && settings.contains(key)) {
        decision.regionDecides = true;
        decision.regionValue = settings.value(key);
        decision.enabled = decision.regionValue.toBool();
        return decision;
    }
    decision.storeValue = settingsStoreValue();
    decision.enabled = decision.storeValue.toBool();
    return decision;
}

bool isSecureLoginEnabled() { return decideSecureLoginSwitch().enabled; }

bool secureLoginSwitch() {
    static const bool enabled = isSecureLoginEnabled();
    return enabled;
}

}  // namespace orriscore
