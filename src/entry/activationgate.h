#pragma once

#include <QString>
#include <QVariant>

#include "sharedstate/encryptedmemory.h"

namespace orriscore {

// How the secure-login switch was decided, step by step; support tools show it, the entry point
// uses only the answer.
struct SwitchDecision {
    RegionRead settingsRegion = RegionRead::NotRead;
    // The region's map holds "SecureLogin", whose value then decides.
    bool regionDecides = false;
    QVariant regionValue;
    // Otherwise the settings store was read; its value is invalid when the store holds none.
    QVariant storeValue;
    // Why the store was not read (the switch is then off); empty when it was.
    QString storeRefusal;
    bool enabled = false;
    // The settings region could not be read for want of resources: the store's value stands in
    // for this decision only.
    bool regionFaulted = false;
};

// Evaluates the switch: the settings region's "SecureLogin" entry when present, otherwise the
// host's settings store.
SwitchDecision decideSecureLoginSwitch();

// The switch alone, as decideSecureLoginSwitch gives it. Callers use secureLoginSwitch(), which
// evaluates it once per process.
bool isSecureLoginEnabled();

// The process-wide switch, fixed at the first request whose settings region read met no resource
// fault.
bool secureLoginSwitch();

}  // namespace orriscore
