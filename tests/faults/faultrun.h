#pragma once

// The harness's loop: an operation run again and again with its 1st, 2nd, ... event of one kind
// failing, until a run completes with none injected; after each run (injection off again) the
// test's check looks at what the run answered and what it left behind.
#include <iostream>
#include <new>
#include <string>

#include <gtest/gtest.h>
#include <openssl/err.h>

#include "faults/faultinjection.h"
#include "faults/openssltable.h"

namespace orrisfaults {

inline const char* kindName(Kind kind) {
    switch (kind) {
        case Kind::Allocation:
            return "allocation";
        case Kind::OpenSsl:
            return "OpenSSL call";
        case Kind::SystemCall:
            return "system call";
    }
    return "";
}

// The kinds every operation is run under.
constexpr Kind kKinds[] = {Kind::Allocation, Kind::OpenSsl};

// Whether an "ok" after this failure is allowed: nothing was injected, an allocation or a system
// call failed (Qt and OpenSSL get round some of theirs, a lock wait goes on after EINTR), or the
// failed OpenSSL function's result is ignored on purpose. Every other failed OpenSSL call must
// come back as a code word.
inline bool okAllowedAfter(const Tally& tally) {
    return !tally.injected || tally.kind != Kind::OpenSsl ||
           (!tally.failed.empty() &&
            openSslConvention(tally.failed.c_str()) == OpenSslConvention::Ignored);
}

// run() is the operation under injection; it catches nothing but what the code under test may
// throw by contract (the harness's callers say which). check(tally) runs with injection off.
// Gives the number of failure points: the events of the run that completed without a failure.
// prepare() runs before each run, with injection off.
template <typename Prepare, typename Run, typename Check>
long everyFailurePoint(const char* operation, Kind kind, Prepare prepare, Run run, Check check) {
    constexpr long kLimit = 200000;
    for (long n = 1; n < kLimit; ++n) {
        prepare();
        arm(kind, n);
        run();
        const Tally tally = disarm();
        {
            SCOPED_TRACE(testing::Message() << operation << ": " << kindName(kind) << " " << n
                                            << (tally.failed.empty() ? "" : " ") << tally.failed
                                            << (kind == Kind::SystemCall ? " errno choice " : "")
                                            << (kind == Kind::SystemCall ? errnoChoice() : 0));
            check(tally);
            // A failure leaves no reason in OpenSSL's queue for a later caller.
            EXPECT_EQ(ERR_peek_error(), 0UL);
            ERR_clear_error();
        }
        if (testing::Test::HasFailure()) return n;
        if (!tally.injected) {
            // Every operation allocates: a run that counted none had a hook that counts nothing,
            // and every check above passed without a failure tried.
            if (kind == Kind::Allocation) {
                EXPECT_GT(tally.events, 0) << operation << ": no allocation was counted";
            }
            // The note's figures: the failure points of each operation.
            std::cout << "[ faults ] " << operation << ": " << tally.events << " " << kindName(kind)
                      << " failure points" << std::endl;
            return tally.events;
        }
    }
    ADD_FAILURE() << operation << " never completed without a failure";
    return kLimit;
}

template <typename Run, typename Check>
long everyFailurePoint(const char* operation, Kind kind, Run run, Check check) {
    return everyFailurePoint(
        operation, kind, [] {}, run, check);
}

// Runs part of an operation that may throw std::bad_alloc by contract: Qt's containers throw when
// memory runs out, and the account object's handler catches it at the library's boundary. Gives
// whether it threw.
template <typename Run>
bool threwBadAlloc(Run run) {
    try {
        run();
        return false;
    } catch (const std::bad_alloc&) {
        return true;
    }
}

}  // namespace orrisfaults
