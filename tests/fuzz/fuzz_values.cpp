// Page values built from the input (see pagescript.h) cross the bridge both ways: the page's value
// becomes a variant, that variant a script value again, and that one a variant once more, which
// must equal the first: whatever a page hands in, what comes out is a plain, stable value.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "bridge/valueconversion.h"
#include "fuzzpage.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    orrisfuzz::page();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    orriscef::PageContext& page = orrisfuzz::page();
    if (!page.run(orrisfuzz::pageScript(data, size, "globalThis.fuzzValue = v[0];")).ok) {
        return 0;
    }
    {
        CefRefPtr<CefV8Value> value = page.global()->GetValue("fuzzValue");
        const QVariant first = v8ValueToVariant(value);
        CefRefPtr<CefV8Value> back = variantToV8Value(first);
        orrisfuzz::check(back.get() != nullptr, "variantToV8Value gave no value");
        const QVariant second = v8ValueToVariant(back);
        // A conversion that spent its whole budget cuts in its own visiting order (script names
        // inbound, ascending keys outbound), so only smaller values must come back unchanged.
        const int entries = orrisfuzz::countEntries(first);
        orrisfuzz::check(
            entries <= kMaxConversionProperties && orrisfuzz::countEntries(second) <= entries,
            "conversion went past its property budget");
        if (entries < kMaxConversionProperties && !orrisfuzz::sameVariant(first, second)) {
            std::fprintf(stderr, "%s\n", orrisfuzz::firstDifference(first, second).c_str());
            orrisfuzz::check(false, "round trip changed the value");
        }
    }
    page.run("globalThis.fuzzValue = undefined;");
    static unsigned runs = 0;
    if (++runs % 512 == 0) {
        page.collectGarbage();
    }
    return 0;
}
