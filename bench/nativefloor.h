#pragma once

#include <string>

#include <openssl/ec.h>

#include "include/cef_v8.h"
#include "orriscef/refcounted.h"

namespace orrisbench {

// The floor of a signing call from page script: a native function of the same page that does only
// the work, with none of the library. Bound as `native.signLoginData` and `native.signPopToken`
// (same arguments as the account object's); it reads the parameters, hashes, signs with the host's
// key, writes Base64url and calls back {data, result} once. What the library's call costs beyond
// this is the library's own.
class NativeSigner : public CefV8Handler, public orriscef::RefCounted {
public:
    // key: borrowed, must outlive the signer. cv: the challenge value the sync region holds.
    NativeSigner(EC_KEY* key, const std::string& kwtId, const std::string& cv);

    bool Execute(const CefString& name, CefRefPtr<CefV8Value> object,
                 const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval,
                 CefString& exception) override;

private:
    ~NativeSigner() override = default;

    // Appends Base64url of the ES256 signature (r || s) of data; false when OpenSSL fails.
    bool appendSignature(const std::string& data, std::string& out) const;

    EC_KEY* m_key;
    CefString m_kwtId;
    std::string m_cv;
    std::string m_header;  // Base64url of the fixed header text
};

// Base64url without padding, appended to out.
void appendBase64Url(std::string& out, const unsigned char* bytes, size_t size);

}  // namespace orrisbench
