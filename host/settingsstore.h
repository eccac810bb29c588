#pragma once

// The host settings store entry that the activation gate reads (native format, user scope: the
// registry on Windows, an INI file under XDG_CONFIG_HOME elsewhere), as the host tools and the
// tests write it. Header only: orris-host links neither the library nor the host kit.
#include <QSettings>
#include <QString>
#include <QVariant>

#include "src/sharedstate/regionformat.h"

namespace orrishost {

inline QString settingsStoreKey() { return QString::fromLatin1(orrisformat::kSettingsSwitchPath); }

// Sets the entry to value, or removes it when value is invalid; the store's status after the write.
inline QSettings::Status writeSettingsStoreValue(const QVariant& value) {
    QSettings store(QSettings::NativeFormat, QSettings::UserScope,
                    QString::fromLatin1(orrisformat::kSettingsOrganization),
                    QString::fromLatin1(orrisformat::kSettingsApplication));
    if (value.isValid()) {
        store.setValue(settingsStoreKey(), value);
    } else {
        store.remove(settingsStoreKey());
    }
    store.sync();
    return store.status();
}

// The entry as it stands (invalid when unset); false when the store cannot be read.
inline bool readSettingsStoreValue(QVariant& value) {
    QSettings store(QSettings::NativeFormat, QSettings::UserScope,
                    QString::fromLatin1(orrisformat::kSettingsOrganization),
                    QString::fromLatin1(orrisformat::kSettingsApplication));
    if (store.status() != QSettings::NoError) return false;
    value = store.value(settingsStoreKey());
    return true;
}

}  // namespace orrishost
