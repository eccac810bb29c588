#pragma once

// What the V8 and QuickJS layers keep alike about a page, whichever engine runs it: the list of the
// values it handed out, the countdown to the creation a test told it to fail, the release of the
// functions it collected, and JavaScript's ToUint32. One copy, so that the two layers stay in step.

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace orriscef {

// A value's place in its page's list of the values handed out, linked in first when made. The list
// is intrusive: a page call makes and drops a dozen values, and a set's node allocation and hashing
// cost as much as the value itself.
template <typename Value>
class ListedValue {
public:
    ListedValue(const ListedValue&) = delete;
    ListedValue& operator=(const ListedValue&) = delete;

protected:
    explicit ListedValue(Value*& first) : m_next(first) {
        if (m_next) listed(m_next)->m_prev = static_cast<Value*>(this);
        first = static_cast<Value*>(this);
    }
    ~ListedValue() = default;

    // Leaves the list that `first` begins; gives the value that followed this one.
    Value* unlink(Value*& first) {
        Value* next = m_next;
        if (m_prev) {
            listed(m_prev)->m_next = m_next;
        } else {
            first = m_next;
        }
        if (m_next) listed(m_next)->m_prev = m_prev;
        m_prev = m_next = nullptr;
        return next;
    }

private:
    static ListedValue* listed(Value* value) { return value; }

    Value* m_prev = nullptr;
    Value* m_next;
};

// failCreation's countdown: how many creations succeed before the one that fails.
class CreationCountdown {
public:
    // Negative: none fails.
    void failAt(int nth) { m_before = nth < 0 ? -1 : nth; }
    // True for the one creation that fails: counts down to it, then to -1, where it stays.
    bool fails() { return m_before >= 0 && m_before-- == 0; }

private:
    int m_before = -1;
};

// Releases the holders of collected functions. Their handlers' destructors may release values of
// the page, and what that frees may fill `collected` anew, so it goes in batches until none is
// left.
template <typename Holder>
void releaseInBatches(std::vector<std::unique_ptr<Holder>>& collected) {
    while (!collected.empty()) {
        std::vector<std::unique_ptr<Holder>> batch;
        batch.swap(collected);
        batch.clear();
    }
}

// JavaScript's ToUint32: truncate, then modulo 2^32; NaN and the infinities give zero.
inline uint32_t toUint32(double d) {
    if (!std::isfinite(d)) return 0;
    double m = std::fmod(std::trunc(d), 4294967296.0);
    if (m < 0) m += 4294967296.0;
    return static_cast<uint32_t>(m);
}

}  // namespace orriscef
