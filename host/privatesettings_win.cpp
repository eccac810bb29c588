// PrivateSettingsScope on Windows, where the settings store is the user's registry
// (HKEY_CURRENT_USER\Software\<organisation>\<application>) and no folder of the run's own can
// stand in for it: the value is set for the run, and the one there before (or none) is put back at
// its end.
#include <QVariant>

#include "host/commandline.h"
#include "host/privatesettings.h"
#include "host/settingsstore.h"

namespace orrishost {
namespace {

// One scope per process: the value the store held when it opened.
QVariant s_previous;

}  // namespace

bool PrivateSettingsScope::open(QString* error) {
    if (!readSettingsStoreValue(s_previous)) {
        return refuse(error, QStringLiteral("cannot read the settings store in the registry"));
    }
    m_open = true;
    return true;
}

PrivateSettingsScope::~PrivateSettingsScope() {
    if (m_open) writeSettingsStoreValue(s_previous);
}

bool PrivateSettingsScope::write(const std::string& value) {
    const QVariant wanted = value == "none" ? QVariant() : QVariant(value == "true");
    return writeSettingsStoreValue(wanted) == QSettings::NoError;
}

}  // namespace orrishost
