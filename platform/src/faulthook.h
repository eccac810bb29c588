#pragma once

// Where the browser's part runs and where the library's. A fault-injection harness
// (tests/faults/) fails allocations of the library's own code only: a real engine ends the process
// when its own heap runs out, so failing the layer's allocations would test nothing of ours. The
// harness defines orriscef_fault_hook; in every other program the weak reference is null and each
// guard costs one test of it. Only ELF builds have it (the harness runs on Linux).
namespace orriscef {

#if defined(__ELF__)
// part: 1 when the layer's code starts to run, 0 when the library's does (a call the layer makes
// into a handler or interceptor); answers the state to give back with part -1 - state.
extern "C" int orriscef_fault_hook(int part) __attribute__((weak, visibility("default")));

class FaultPart {
public:
    explicit FaultPart(int part) : m_saved(orriscef_fault_hook ? orriscef_fault_hook(part) : 0) {}
    ~FaultPart() {
        if (orriscef_fault_hook) orriscef_fault_hook(-1 - m_saved);
    }
    FaultPart(const FaultPart&) = delete;
    FaultPart& operator=(const FaultPart&) = delete;

private:
    int m_saved;
};
#else
class FaultPart {
public:
    explicit FaultPart(int) {}
};
#endif

// The layer's own work, from here to the end of the scope.
struct LayerRuns : FaultPart {
    LayerRuns() : FaultPart(1) {}
};
// A call into the library's handler or interceptor, from here to the end of the scope.
struct LibraryRuns : FaultPart {
    LibraryRuns() : FaultPart(0) {}
};

}  // namespace orriscef
