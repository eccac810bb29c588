#pragma once

#include <string>

#include <QVariant>

namespace orrishost {

// orris-host's --settings-store-value on Windows, where the settings store is the user's registry
// (HKEY_CURRENT_USER\Software\<organisation>\<application>) and no folder of the run's own can
// stand in for it: the value is set for the run and the one there before (or none) is put back at
// its end. On Linux the run's private settings folder does this (orris_host_main.cpp).
class PrivateSettingsScope {
public:
    PrivateSettingsScope() = default;
    ~PrivateSettingsScope();
    PrivateSettingsScope(const PrivateSettingsScope&) = delete;
    PrivateSettingsScope& operator=(const PrivateSettingsScope&) = delete;

    // Remembers the value there now.
    bool open(std::string& error);
    // Sets (true, false) or leaves out (none) the value.
    static bool write(const std::string& value);

private:
    bool m_open = false;
    QVariant m_previous;
};

}  // namespace orrishost
