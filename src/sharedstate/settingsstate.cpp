#include "sharedstate/settingsstate.h"

#include "sharedstate/regionformat.h"
#include "sharedstate/regiontable.h"

KSettingsState::KSettingsState() {
    orriscore::RegionContent content = orriscore::readRegion(orriscore::Region::Settings);
    m_read = content.status;
    m_faulted = content.faulted;
    if (content.read) m_entries.swap(content.data);
}

bool KSettingsState::holdsSecureLogin() const {
    return m_entries.contains(orriscore::entryKey<orrisformat::kSecureLoginEntry>());
}

QVariant KSettingsState::secureLogin() const {
    return m_entries.value(orriscore::entryKey<orrisformat::kSecureLoginEntry>());
}
