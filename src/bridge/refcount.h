#pragma once

#include <atomic>
#include <cstdint>

// The reference count of an object that the script engine holds: signed 32-bit, changed atomically,
// zero at creation; the first holder takes the first reference.
class KRefCount {
public:
    void increment() { m_count.fetch_add(1, std::memory_order_relaxed); }
    // True when this release took the count to zero: the caller deletes the object.
    bool decrement() { return m_count.fetch_sub(1, std::memory_order_acq_rel) == 1; }
    bool hasOne() const { return m_count.load(std::memory_order_acquire) == 1; }
    bool hasAtLeastOne() const { return m_count.load(std::memory_order_acquire) >= 1; }

private:
    std::atomic<int32_t> m_count{0};
};
