/*
 * Answers the page's two signing calls with little more than OpenSSL work, as a floor to measure
 * the account object against. Execute checks the arguments and the kwtid, builds the text to sign,
 * has appendSignature hash, sign and encode it, and calls the page's callback before it returns.
 * The token header is the same for each token, so the constructor encodes it once.
 */
#include "nativefloor.h"

#include <ctime>

#include <openssl/ecdsa.h>
#include <openssl/sha.h>

#include "common/sslptr.h"

namespace orrisbench {
namespace {

// The header every ES256 token of the library carries.
const char kHeaderJson[] = R"({"alg":"ES256","typ":"JWT"})";

// A string property of the parameter object as UTF-8, false when it is missing or not a string.
bool stringParameter(const CefRefPtr<CefV8Value>& params, const CefString& key, std::string& out) {
    const CefRefPtr<CefV8Value> value = params->GetValue(key);
    if (!value || !value->IsString()) return false;
    out = value->GetStringValue().ToString();
    // An empty string is refused like a missing one.
    return !out.empty();
}

// A null data leaves the property out of the answer, as the refusals do. The callback runs at
// once, inside the page's call, so its time is part of what is measured.
void callBack(const CefRefPtr<CefV8Value>& function, const std::string& result,
              const std::string* data) {
    CefRefPtr<CefV8Value> answer = CefV8Value::CreateObject(nullptr, nullptr);
    if (data) answer->SetValue("data", CefV8Value::CreateString(*data), V8_PROPERTY_ATTRIBUTE_NONE);
    answer->SetValue("result", CefV8Value::CreateString(result), V8_PROPERTY_ATTRIBUTE_NONE);
    function->ExecuteFunction(nullptr, CefV8ValueList{answer});
}

}  // namespace

// Appends without padding and keeps what out already holds. Three bytes become four characters; a
// rest of one byte becomes two and a rest of two becomes three. A 64-byte signature is 21 groups
// and one byte: 84 + 2 = 86 characters.
void appendBase64Url(std::string& out, const unsigned char* bytes, size_t size) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const unsigned v = unsigned(bytes[i]) << 16 | unsigned(bytes[i + 1]) << 8 | bytes[i + 2];
        // v has 24 bits, so the top six need no mask.
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (size - i == 1) {
        // The missing bytes count as zero bits: a lone 0xFF gives the indexes 63 and 48, "_w".
        const unsigned v = unsigned(bytes[i]) << 16;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
    } else if (size - i == 2) {
        const unsigned v = unsigned(bytes[i]) << 16 | unsigned(bytes[i + 1]) << 8;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
    }
}

NativeSigner::NativeSigner(EC_KEY* key, const std::string& kwtId, const std::string& cv)
    : m_key(key), m_kwtId(kwtId), m_cv(cv) {
    // The size less one leaves out the literal's closing zero byte.
    appendBase64Url(m_header, reinterpret_cast<const unsigned char*>(kHeaderJson),
                    sizeof kHeaderJson - 1);
}

// Appends to out only after every step has succeeded, so a failure leaves it unchanged.
bool NativeSigner::appendSignature(const std::string& data, std::string& out) const {
    // The cheapest calls, as the raw floor makes them: the low-level digest (OpenSSL 3's one-shot
    // SHA256 fetches its algorithm on every call) and ECDSA_do_sign on the EC_KEY.
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256_CTX ctx;
    if (SHA256_Init(&ctx) != 1 || SHA256_Update(&ctx, data.data(), data.size()) != 1 ||
        SHA256_Final(digest, &ctx) != 1) {
        return false;
    }
    orriscore::EcdsaSigPtr sig(ECDSA_do_sign(digest, sizeof digest, m_key));
    if (!sig) return false;
    const BIGNUM* r = nullptr;
    const BIGNUM* s = nullptr;
    // r and s still belong to sig: they must not be freed, and sig must live until both are
    // copied.
    ECDSA_SIG_get0(sig.get(), &r, &s);
    // r || s, each left-padded to 32 bytes.
    unsigned char raw[64];
    // A number with leading zero bytes is shorter than 32, and unpadded it would shift the other
    // half. The fixed width also makes each signature 86 characters long.
    if (BN_bn2binpad(r, raw, 32) != 32 || BN_bn2binpad(s, raw + 32, 32) != 32) return false;
    appendBase64Url(out, raw, sizeof raw);
    return true;
}

bool NativeSigner::Execute(const CefString& name, CefRefPtr<CefV8Value> /*object*/,
                           const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& /*retval*/,
                           CefString& /*exception*/) {
    // Without a function in second place there is nobody to answer, so the call is turned down
    // with false. Later refusals go to the callback and return true, as they were handled.
    if (arguments.size() != 2 || !arguments[0]->IsObject() || !arguments[1]->IsFunction()) {
        return false;
    }
    static const CefString kKwtId("kwtid"), kSignData("signData"), kMethod("method"), kUri("uri"),
        kSignLoginData("signLoginData");
    const CefRefPtr<CefV8Value>& params = arguments[0];
    const CefRefPtr<CefV8Value> kwtId = params->GetValue(kKwtId);
    if (!kwtId || !kwtId->IsString() || kwtId->GetStringValue() != m_kwtId) {
        callBack(arguments[1], "InvalidKwtId", nullptr);
        return true;
    }
    std::string data;
    // Any other name is taken as signPopToken, so the handler must be bound under these two names
    // only. Here the answer is the bare signature, with no header or claims.
    if (name == kSignLoginData) {
        std::string signData;
        if (!stringParameter(params, kSignData, signData)) {
            callBack(arguments[1], "MissingSignData", nullptr);
            return true;
        }
        if (!appendSignature(signData, data)) {
            callBack(arguments[1], "SignFailed", nullptr);
            return true;
        }
    } else {
        std::string method, uri;
        if (!stringParameter(params, kMethod, method) || !stringParameter(params, kUri, uri)) {
            // A missing method gets this same code.
            callBack(arguments[1], "MissingUri", nullptr);
            return true;
        }
        // Claims by plain formatting: the benchmark's values need no escaping.
        const std::string claims = "{\"cv\":\"" + m_cv + "\",\"htm\":\"" + method +
                                   "\",\"htu\":\"" + uri +
                                   "\",\"iat\":" + std::to_string(std::time(nullptr)) + "}";
        // Room for the whole token, so appending does not reallocate: two dots and 86 signature
        // characters are 88, and rounding the encoded claims up adds at most one, within the 92.
        data.reserve(m_header.size() + claims.size() * 4 / 3 + 92);
        data = m_header;
        data += '.';
        appendBase64Url(data, reinterpret_cast<const unsigned char*>(claims.data()), claims.size());
        // The signature covers header, dot and claims, so it is made apart, before the second dot
        // joins data.
        std::string signature;
        if (!appendSignature(data, signature)) {
            callBack(arguments[1], "SignFailed", nullptr);
            return true;
        }
        data += '.';
        data += signature;
    }
    callBack(arguments[1], "ok", &data);
    return true;
}

}  // namespace orrisbench
