#pragma once

#include <QVariant>
#include <QVariantMap>

#include "sharedstate/encryptedmemory.h"

// What the host's settings region says, read once when made: the entries the library knows, each
// by its own accessor, so a reader of a setting needs no other part of the library.
class KSettingsState {
public:
    // Reads the settings region.
    KSettingsState();

    // What the read found (for support tools), and whether it failed for want of resources
    // rather than on what the region holds.
    orriscore::RegionRead regionRead() const { return m_read; }
    bool readFaulted() const { return m_faulted; }

    // The "SecureLogin" entry: whether the region holds it, and its value as the region has it
    // (invalid when it is not there).
    bool holdsSecureLogin() const;
    QVariant secureLogin() const;

private:
    orriscore::RegionRead m_read = orriscore::RegionRead::NotRead;
    bool m_faulted = false;
    QVariantMap m_entries;
};
