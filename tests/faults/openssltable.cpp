/*
 * Answers, for an OpenSSL function's name, how a call of it fails and what number a failed call
 * returns. Both public functions rest on one look-up in a constant table, and the number is
 * derived from the convention, so the two answers cannot disagree. Nothing here changes at run
 * time, so calls may come in any order.
 */
#include "faults/openssltable.h"

#include <cstring>

namespace orrisfaults {
namespace {

using C = OpenSslConvention;

// The wrappers look a function up by the spelling given to their macro, so a name here must match
// it exactly, case included: a misspelt row is never found and its function silently counts as
// Usual. The order of rows matters only for a duplicate name, where the first one wins.
const OpenSslRow kRows[] = {
    // Failure values other than null or 0.
    {"BN_bn2binpad", C::MinusOne, "-1 when the number does not fit"},
    {"EC_POINT_cmp", C::MinusOne, "-1 on error (0 equal, 1 different)"},
    {"EC_POINT_is_on_curve", C::MinusOne, "-1 on error (0 is a point off the curve)"},
    {"i2d_EC_PUBKEY", C::MinusOne, "a negative length on error"},
    // Failures with a way round: "ok" may follow, with data that must still check out.
    {"PEM_get_EVP_CIPHER_INFO", C::Ignored,
     "the legacy-cipher check (pemcipher.cpp) leaves a header it cannot read to the key reader, "
     "which reads it again and refuses on its own failure"},
    {"d2i_PBEPARAM", C::Ignored,
     "the PKCS#8 scheme check leaves parameters it cannot read to PKCS8_decrypt"},
    {"d2i_PBE2PARAM", C::Ignored,
     "the PKCS#8 scheme check leaves parameters it cannot read to PKCS8_decrypt"},
    {"d2i_PBKDF2PARAM", C::Ignored,
     "the PKCS#8 scheme check leaves parameters it cannot read to PKCS8_decrypt"},
    {"d2i_SCRYPT_PARAMS", C::Ignored,
     "the PKCS#8 scheme check leaves parameters it cannot read to PKCS8_decrypt"},
    // Nothing to fail.
    {"ASN1_STRING_get0_data", C::NotAFailure, "a getter of a parsed string"},
    {"ASN1_STRING_length", C::NotAFailure, "a getter of a parsed string"},
    {"BIO_s_mem", C::NotAFailure, "a static method table"},
    {"BN_cmp", C::NotAFailure, "a comparison"},
    {"BN_is_negative", C::NotAFailure, "a predicate"},
    {"BN_is_zero", C::NotAFailure, "a predicate"},
    {"EC_GROUP_get0_order", C::NotAFailure, "a getter of the group's own order"},
    {"EC_GROUP_get_curve_name", C::NotAFailure,
     "a getter; 0 names an unnamed curve, not a failure"},
    {"EC_KEY_get0_group", C::NotAFailure, "a getter; null is a key without a group"},
    {"EC_KEY_get0_private_key", C::NotAFailure, "a getter; null is a key without a scalar"},
    {"EC_KEY_get0_public_key", C::NotAFailure, "a getter; null is a key without a point"},
    {"ERR_get_error", C::NotAFailure, "reads the error queue; 0 is an empty queue"},
    {"ERR_peek_error", C::NotAFailure, "reads the error queue; 0 is an empty queue"},
    {"EVP_CIPHER_get_nid", C::NotAFailure, "a getter of a cipher table"},
    {"EVP_CIPHER_nid", C::NotAFailure, "a getter of a cipher table"},
    {"EVP_aes_256_cbc", C::NotAFailure, "a static cipher table"},
    {"EVP_PBE_find", C::NotAFailure, "a table look-up; 0 is a scheme OpenSSL does not know"},
    {"OBJ_nid2sn", C::NotAFailure, "a table look-up"},
    {"OBJ_obj2nid", C::NotAFailure, "a table look-up; NID_undef is an unknown object"},
    {"OpenSSL_version_num", C::NotAFailure, "a constant"},
    {"X509_SIG_get0", C::NotAFailure, "a getter"},
    {"BIO_ctrl", C::NotAFailure,
     "only BIO_get_mem_data on a memory BIO, which gives its length and cannot fail"},
};

// Compares text, not addresses, so name must be a non-null, terminated string. The result points
// into the static table and stays valid.
const OpenSslRow* rowOf(const char* name) {
    for (const OpenSslRow& row : kRows) {
        if (std::strcmp(row.name, name) == 0) return &row;
    }
    return nullptr;
}

}  // namespace

OpenSslConvention openSslConvention(const char* name) {
    const OpenSslRow* row = rowOf(name);
    return row ? row->convention : C::Usual;
}

// Only MinusOne gives -1: BN_bn2binpad answers -1, while d2i_PBEPARAM (Ignored) and a name without
// a row answer 0. The wrapper casts this to the function's return type; for functions that return
// a pointer it answers null without asking here.
long openSslFailureValue(const char* name) {
    return openSslConvention(name) == C::MinusOne ? -1 : 0;
}

}  // namespace orrisfaults
