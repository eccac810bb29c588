#pragma once

#if defined(_WIN32)

namespace orriscore {

// Whether every function this module takes from a delay-loaded DLL (libcef.dll) can be had: the
// DLL loads and exports each of them. Decided once per process; a module without delay imports
// (the test programs, which link libcef.dll) always answers true. The DLL stays loaded when the
// answer is yes, as the first call into it would leave it.
bool delayImportsResolve();

// For the DLL's DllMain. The DLL carries the MinGW runtime's unwinder (it links libgcc
// statically), but the runtime's start-up code registers the DLL's unwind tables with
// libgcc_s_dw2-1.dll instead whenever that is loaded already, as it is in any process with
// Qt5Core.dll; the DLL's own unwinder would then find no frame and end the process at the first
// exception, even one caught inside the DLL. These register the tables with the DLL's own unwinder
// too, and take them back. Nothing is done where the runtime is not linked in.
void registerOwnUnwindTables(void* module);
void deregisterOwnUnwindTables();

}  // namespace orriscore

#endif
