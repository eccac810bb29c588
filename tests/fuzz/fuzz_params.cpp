// The account object's functions called from page script with parameter objects built from the
// input (see pagescript.h): every method the object lists, syncData first so that the others run
// against what it took over, in two rounds, each call with the next slot. Every answer must be one
// callback, synchronously, with one of the library's code words under "result" and "data" only
// beside "ok".
#include <cstddef>
#include <cstdint>
#include <string>

#include "bridge/accountobject.h"
#include "fuzzpage.h"
#include "operations/resultcode.h"
#include "pagescript.h"

namespace {

// Runs inside the page after the slots are built; `codes` is defined before it. bad collects what
// broke the rules.
const char* const kCalls = R"js(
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
const listed = Object.keys(account);
if (!listed.includes('syncData')) bad += 'no syncData among ' + listed.join(',') + '; ';
const order = ['syncData'].concat(listed.filter(name => name !== 'syncData'));
let slot = 0;
for (let round = 0; round < 2; ++round) {
  for (const method of order) call(method, v[slot++ % v.length]);
}
globalThis.fuzzBad = bad;
)js";

// The library's code words as a script array literal.
std::string codesDefinition() {
    std::string list;
    for (int i = 0; i < orriscore::kResultCodeCount; ++i) {
        const QByteArray text =
            orriscore::resultCodeText(static_cast<orriscore::ResultCode>(i)).toUtf8();
        list += (i ? "," : "") + orrisfuzz::jsStringLiteral(text.toStdString());
    }
    return "const codes = [" + list + "];\n";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The page first: the account object makes its functions in the page that is current.
    orriscef::PageContext& page = orrisfuzz::page();
    CefRefPtr<KJSAccountObject> account(new KJSAccountObject);
    orrisfuzz::check(page.bindObject("account", account), "binding the account object");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    orriscef::PageContext& page = orrisfuzz::page();
    static const std::string calls = codesDefinition() + kCalls;
    // Each statement that builds the values catches its own exceptions, and the library throws
    // none into the page: a script that throws is a finding, not an input to pass over.
    const orriscef::RunResult ran = page.run(orrisfuzz::pageScript(data, size, calls));
    orrisfuzz::check(ran.ok, ran.error.c_str());
    const orriscef::RunResult bad = page.run("globalThis.fuzzBad");
    orrisfuzz::check(bad.ok && bad.value.empty(), bad.value.c_str());
    static unsigned runs = 0;
    if (++runs % 512 == 0) {
        page.collectGarbage();
    }
    return 0;
}
