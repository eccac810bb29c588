#include <vector>

#include "faulthook.h"
#include "include/cef_values.h"
#include "orriscef/refcounted.h"

namespace {

// Far beyond any key listing; keeps a wild index from exhausting memory.
constexpr size_t kMaxItems = size_t(1) << 20;

class ListValue final : public CefListValue, public orriscef::RefCounted {
public:
    bool SetSize(size_t size) override {
        if (size > kMaxItems) return false;
        const orriscef::LayerRuns layer;
        m_items.resize(size);
        return true;
    }
    size_t GetSize() override { return m_items.size(); }
    // Setting past the end grows the list, as the browser's list does.
    bool SetString(size_t index, const CefString& value) override {
        if (index >= kMaxItems) return false;
        const orriscef::LayerRuns layer;
        if (index >= m_items.size()) m_items.resize(index + 1);
        m_items[index] = value;
        return true;
    }
    CefString GetString(size_t index) override {
        const orriscef::LayerRuns layer;
        return index < m_items.size() ? m_items[index] : CefString();
    }

private:
    std::vector<CefString> m_items;
};

}  // namespace

CefRefPtr<CefListValue> CefListValue::Create() {
    const orriscef::LayerRuns layer;
    return new ListValue();
}
