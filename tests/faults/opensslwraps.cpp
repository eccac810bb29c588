// The wrappers of the OpenSSL functions the library calls (the linker's --wrap sends the library's
// calls here, tests.cmake). Each one asks the switchboard whether this call fails; if so it answers
// the function's own failure value without running it, else it runs the real function, during
// which OpenSSL's calls of its own are not counted (a static libcrypto's internal calls are wrapped
// too).
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <type_traits>

#include "faults/faultinjection.h"
#include "faults/openssltable.h"

namespace {

template <typename F>
struct Wrap;

template <typename R, typename... A>
struct Wrap<R(A...)> {
    template <R (*Real)(A...), const char* Name>
    static R call(A... args) {
        if constexpr (!std::is_void_v<R>) {
            if (orrisfaults::openSslCallFails(Name)) {
                return static_cast<R>(orrisfaults::openSslFailureValue(Name));
            }
        }
        const orrisfaults::InsideOpenSsl inside;
        return Real(args...);
    }
};

// Pointers: null.
template <typename R, typename... A>
struct Wrap<R*(A...)> {
    template <R* (*Real)(A...), const char* Name>
    static R* call(A... args) {
        if (orrisfaults::openSslCallFails(Name)) return nullptr;
        const orrisfaults::InsideOpenSsl inside;
        return Real(args...);
    }
};

}  // namespace

// For each function: its real entry (__real_NAME, the linker's), a wrapper of its own type, and
// __wrap_NAME, a jump to that wrapper, which keeps every argument in place.
#define ORRIS_OPENSSL_WRAP(name)                                                                  \
    extern "C" decltype(name) __real_##name;                                                      \
    namespace {                                                                                   \
    constexpr char kName_##name[] = #name;                                                        \
    }                                                                                             \
    extern "C" __attribute__((used, visibility("hidden"))) void* const orris_wrap_target_##name = \
        reinterpret_cast<void*>(&Wrap<decltype(name)>::call<&__real_##name, kName_##name>);       \
    asm(".pushsection .text\n.globl __wrap_" #name "\n.type __wrap_" #name                        \
        ", @function\n__wrap_" #name ":\n\tjmp *orris_wrap_target_" #name                         \
        "(%rip)\n.size __wrap_" #name ", .-__wrap_" #name "\n.popsection\n");

#include "opensslwraps.inc"
