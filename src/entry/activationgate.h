#pragma once

namespace orriscore {

// Evaluates the secure-login switch: the settings region's "SecureLogin" entry when present, otherwise
// the host's settings store. Callers use secureLoginSwitch(), which evaluates it once per process.
bool isSecureLoginEnabled();

// The process-wide switch, fixed at the first request.
bool secureLoginSwitch();

}  // namespace orriscore
