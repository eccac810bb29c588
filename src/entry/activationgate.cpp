#include "entry/activationgate.h"

#include <QSettings>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include "common/wipebytes.h"
#include "sharedstate/deploymentvalues.h"
#include "sharedstate/encryptedmemory.h"

namespace orriscore {
namespace {

constexpr int kSettingsRegionSize = 2048;

bool settingsStoreSwitch() {
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Veltrano"),
                       QStringLiteral("Atelier"));
    settings.beginGroup(QStringLiteral("6.0"));
    settings.beginGroup(QStringLiteral("plugins"));
    settings.beginGroup(QStringLiteral("orrisauth"));
    return settings.value(QStringLiteral("isSecureLogin_v2_Enable"), false).toBool();
}

}  // namespace

bool isSecureLoginEnabled() {
    QByteArray value = settingsRegionValue();
    KEncryptedMemory region(QString::fromUtf8(value), kSettingsRegionSize, value,
                            QSharedMemory::ReadOnly);
    wipeBytes(value);
    QVariantMap settings;
    const QString key = QStringLiteral("SecureLogin");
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
