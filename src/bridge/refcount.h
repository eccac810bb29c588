#pragma once

#include <atomic>
#include <cstdint>

#include "include/cef_base.h"

// The reference counting of the library's objects that the script engine holds, written once for
// all of them: a signed 32-bit count, changed atomically, zero at creation, so the first holder
// takes the first reference; the release that brings it back to zero deletes the object. Only the
// browser's script API is used, so the library builds against any browser that provides it.
class KRefCounted : public virtual CefBaseRefCounted {
public:
    void AddRef() const override { m_count.fetch_add(1, std::memory_order_relaxed); }
    bool Release() const override {
        if (m_count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            delete this;
            return true;
        }
        return false;
    }
    bool HasOneRef() const override { return m_count.load(std::memory_order_acquire) == 1; }
    bool HasAtLeastOneRef() const override { return m_count.load(std::memory_order_acquire) >= 1; }

protected:
    KRefCounted() = default;
    ~KRefCounted() override = default;

private:
    mutable std::atomic<int32_t> m_count{0};
};
