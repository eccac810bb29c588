// PrivateSettingsScope on Windows, where the settings store is the user's registry
// (HKEY_CURRENT_USER\Software\<organisation>\<application>) and no folder of the run's own can
// stand in for it: the value is set for the run, and the one there before (or none) is put back at
// its end.
#include <QSettings>
#include <QString>
#include <QVariant>

#include "host/privatesettings.h"
#include "src/sharedstate/regionformat.h"

namespace orrishost {
namespace {

// One scope per process: the value the store held when it opened.
QVariant s_previous;

QSettings::Status apply(const QVariant& value) {
    QSettings store(QSettings::NativeFormat, QSettings::UserScope,
                    QString::fromLatin1(orrisformat::kSettingsOrganization),
                    QString::fromLatin1(orrisformat::kSettingsApplication));
    const QString key = QString::fromLatin1(orrisformat::kSettingsSwitchPath);
    if (value.isValid()) {
        store.setValue(key, value);
    } else {
        store.remove(key);
    }
    store.sync();
    return store.status();
}

}  // namespace

bool PrivateSettingsScope::open(std::string& error) {
    QSettings store(QSettings::NativeFormat, QSettings::UserScope,
                    QString::fromLatin1(orrisformat::kSettingsOrganization),
                    QString::fromLatin1(orrisformat::kSettingsApplication));
    if (store.status() != QSettings::NoError) {
        error = "cannot read the settings store in the registry";
        return false;
    }
    s_previous = store.value(QString::fromLatin1(orrisformat::kSettingsSwitchPath));
    m_open = true;
    return true;
}

PrivateSettingsScope::~PrivateSettingsScope() {
    if (m_open) apply(s_previous);
}

bool PrivateSettingsScope::write(const std::string& value) {
    if (value == "none") return apply(QVariant()) == QSettings::NoError;
    return apply(QVariant(value == "true")) == QSettings::NoError;
}

}  // namespace orrishost
