#pragma once

#if defined(_WIN32)

namespace orriscore {

// Whether every function this module takes from a delay-loaded DLL (libcef.dll) can be had: the
// DLL loads and exports each of them. Decided once per process; a module without delay imports
// (the test programs, which link libcef.dll) always answers true. The DLL stays loaded when the
// answer is yes, as the first call into it would leave it.
bool delayImportsResolve();

}  // namespace orriscore

#endif
