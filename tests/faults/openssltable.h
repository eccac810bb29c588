#pragma once

// How each OpenSSL function the library calls reports failure, where it is not the usual null
// pointer or 0, and the functions whose failure is not injected or whose failure may still end in
// "ok", each with its reason (openssltable.cpp).
namespace orrisfaults {

enum class OpenSslConvention {
    Usual,        // null for a pointer, 0 for a number: injected
    MinusOne,     // -1 (or a negative count): injected
    NotAFailure,  // a comparison, predicate, getter or static table with no failure return
    Ignored,      // injected, and the library may still answer "ok": its result is not looked at,
                  // or a failure has a sound way round
};

struct OpenSslRow {
    const char* name;
    OpenSslConvention convention;
    const char* reason;
};

// The function's row; a function with no row is Usual.
OpenSslConvention openSslConvention(const char* name);
// The value a failed call of name answers (its return converted from it).
long openSslFailureValue(const char* name);

}  // namespace orrisfaults
