// The account object's functions called from page script with parameter objects built from the
// input (see pagescript.h): syncData takes over what it is given, then signPopToken and the other
// methods run against that state. Every answer must be one callback, synchronously, with a known
// code word under "result" and "data" only beside "ok".
#include <cstddef>
#include <cstdint>

#include "bridge/accountobject.h"
#include "fuzzpage.h"

namespace {

// Runs inside the page after the slots are built. bad collects what broke the rules.
const char* const kCalls = R"js(
const codes = ['ok', 'EmptyKwtId', 'InvalidKwtId', 'InvalidCrypto', 'MissingSignData',
               'MissingMethod', 'MissingUri', 'SignFailed', 'GenerateCodeFail'];
let bad = '';
function call(method, params) {
  const got = [];
  account[method](params, r => got.push(r));
  const shaped = (typeof params === 'object' && params !== null) || typeof params === 'function';
  if (got.length !== (shaped ? 1 : 0)) bad += method + ': ' + got.length + ' callbacks; ';
  for (const r of got) {
    const keys = Object.keys(r).sort().join(',');
    if (!codes.includes(r.result)) bad += method + ': result ' + String(r.result) + '; ';
    if (!(keys === 'result' || (keys === 'data,result' && r.result === 'ok')))
      bad += method + ': members ' + keys + '; ';
  }
}
call('syncData', v[0]);
call('signPopToken', v[1]);
call('syncData', v[2]);
call('signPopToken', v[3]);
call('signLoginData', v[4]);
call('getJwkPublicKeyStr', v[5]);
call('generatePKCEParam', v[6]);
globalThis.fuzzBad = bad;
)js";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    CefRefPtr<KJSAccountObject> account(new KJSAccountObject);
    orrisfuzz::check(orrisfuzz::page().bindObject("account", account),
                     "binding the account object");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    orriscef::PageContext& page = orrisfuzz::page();
    if (!page.run(orrisfuzz::pageScript(data, size, kCalls)).ok) {
        return 0;
    }
    const orriscef::RunResult bad = page.run("globalThis.fuzzBad");
    orrisfuzz::check(bad.ok && bad.value.empty(), bad.value.c_str());
    static unsigned runs = 0;
    if (++runs % 512 == 0) {
        page.collectGarbage();
    }
    return 0;
}
