#pragma once

#include <atomic>

#include "include/cef_base.h"

namespace orriscef {

// Atomic reference count for the layer's own objects and for the host programs' and tests' handlers:
// created at zero, deleted by the release that brings the count back to zero.
class RefCounted : public virtual CefBaseRefCounted {
public:
    void AddRef() const override { m_refs.fetch_add(1, std::memory_order_relaxed); }
    bool Release() const override {
        if (m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            delete this;
            return true;
        }
        return false;
    }
    bool HasOneRef() const override { return m_refs.load(std::memory_order_acquire) == 1; }
    bool HasAtLeastOneRef() const override { return m_refs.load(std::memory_order_acquire) > 0; }

private:
    mutable std::atomic<int> m_refs{0};
};

}  // namespace orriscef
