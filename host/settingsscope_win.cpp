#include "host/settingsscope_win.h"

#include <QSettings>
#include <QString>

#include "src/sharedstate/regionformat.h"

namespace orrishost {
namespace {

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
    m_previous = store.value(QString::fromLatin1(orrisformat::kSettingsSwitchPath));
    m_open = true;
    return true;
}

PrivateSettingsScope::~PrivateSettingsScope() {
    if (m_open) apply(m_previous);
}

bool PrivateSettingsScope::write(const std::string& value) {
    if (value == "none") return apply(QVariant()) == QSettings::NoError;
    return apply(QVariant(value == "true")) == QSettings::NoError;
}

}  // namespace orrishost
