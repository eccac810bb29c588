#include "entry/activationgate.h"

#include <mutex>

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
                            QSharedMemory::ReadOnly);
    wipeBytes(value);
    QVariantMap settings;
    const QString key = QString::fromUtf8(orrisformat::kSecureLoginEntry);
    const bool read = region.readData(settings);
    decision.settingsRegion = region.lastRead();
    decision.regionFaulted = !read && region.lastReadFaulted();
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
    // Fixed once per process; a decision made while the settings region could not be read for
    // want of resources is not kept, so a passing fault does not fix the switch to the store's
    // value for the process's life. A decision that throws is not kept either.
    static std::mutex lock;
    static bool decided = false;
    static bool enabled = false;
    const std::lock_guard<std::mutex> guard(lock);
    if (!decided) {
        const SwitchDecision decision = decideSecureLoginSwitch();
        enabled = decision.enabled;
        decided = !decision.regionFaulted;
    }
    return enabled;
}

}  // namespace orriscore
