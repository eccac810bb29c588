/*
 * Drives one page from C++ and reads back what its script gathered. The constructor puts an
 * account object in the slot, binds the slot and loads the script; batch() then calls a page
 * function by name, whose callbacks add to collectedLines or count a failure. collected(),
 * failures() and lastFailure() fetch those variables with small scripts, so clearCollected() has
 * to run between batches whose results must not mix.
 */
#include "benchpage.h"

#include <cstdio>

#include <QStringList>

#include "bridge/accountobject.h"
#include "include/cef_v8_interceptor_ex.h"
#include "orriscef/refcounted.h"

namespace orrisbench {

// Serves the current account object's properties; the page binds this slot once.
class AccountSlot : public CefV8InterceptorEx, public orriscef::RefCounted {
public:
    // Swaps the object behind the page's unchanged `account` global, so the next property access
    // already reaches the new one. Null is allowed and leaves the slot empty.
    void setAccount(CefRefPtr<KJSAccountObject> account) { m_account = account; }

    // Like the four methods after it, this passes the call on unchanged. With an empty slot it
    // returns false and leaves retval and exception as they were.
    bool Get(const CefString& name, const CefRefPtr<CefV8Value> object,
             CefRefPtr<CefV8Value>& retval, CefString& exception) override {
        return m_account && m_account->Get(name, object, retval, exception);
    }
    bool Set(const CefString& name, const CefRefPtr<CefV8Value> object,
             const CefRefPtr<CefV8Value> value, CefString& exception) override {
        return m_account && m_account->Set(name, object, value, exception);
    }
    bool Enumerate(const CefRefPtr<CefV8Value> object, CefRefPtr<CefListValue>& keys,
                   CefString& exception) override {
        return m_account && m_account->Enumerate(object, keys, exception);
    }
    bool Query(const CefString& name, const CefRefPtr<CefV8Value> object, uint32_t& attributes,
               CefString& exception) override {
        return m_account && m_account->Query(name, object, attributes, exception);
    }
    bool Delete(const CefString& name, const CefRefPtr<CefV8Value> object, bool& deleted,
                CefString& exception) override {
        return m_account && m_account->Delete(name, object, deleted, exception);
    }

private:
    // Private, so outside code can neither delete the slot nor put it on the stack; it lives by
    // its reference count.
    ~AccountSlot() override = default;

    CefRefPtr<KJSAccountObject> m_account;
};

namespace {

// The page's own script. Parameter objects are made per call as a page makes them; the large ones
// (1,000 properties, 100 levels, 100,000 properties, far past the conversion budget) are made once,
// before they are measured, since building them is the page's cost, not the library's.
const char kPageScript[] = R"JS(
let collectedLines = [];
let failureCount = 0;
let lastFailureCode = '';
function keep(text) { collectedLines.push(text); }
function fail(r) { failureCount++; lastFailureCode = String(r.result); }
function onData(r) { if (r.result === 'ok') keep(r.data); else fail(r); }
function onPkce(r) {
    if (r.result === 'ok') keep(r.data.code_verifier + ' ' + r.data.code_challenge); else fail(r);
}
function onRefused(r) { if (r.result === 'InvalidKwtId') keep(r.result); else fail(r); }
function onCount(r) { if (r.result !== 'ok') fail(r); }

function popBatch(n) {
    for (let i = 0; i < n; i++)
        account.signPopToken({kwtid: KWTID, method: 'POST', uri: URI}, onData);
}
function loginBatch(n) {
    for (let i = 0; i < n; i++) account.signLoginData({kwtid: KWTID, signData: LOGIN}, onData);
}
// The same calls of the native floor (bindNative).
function nativePopBatch(n) {
    for (let i = 0; i < n; i++)
        native.signPopToken({kwtid: KWTID, method: 'POST', uri: URI}, onData);
}
function nativeLoginBatch(n) {
    for (let i = 0; i < n; i++) native.signLoginData({kwtid: KWTID, signData: LOGIN}, onData);
}
function jwkBatch(n) {
    for (let i = 0; i < n; i++) account.getJwkPublicKeyStr({kwtid: KWTID}, onData);
}
function pkceBatch(n) {
    for (let i = 0; i < n; i++) account.generatePKCEParam({kwtid: KWTID}, onPkce);
}
function refusedBatch(n) {
    for (let i = 0; i < n; i++)
        account.signPopToken({kwtid: 'not-' + KWTID, method: 'POST', uri: URI}, onRefused);
}

function wideObject(count) {
    const o = {kwtid: KWTID};
    for (let i = 1; i < count; i++) o['property' + i] = 'value of property ' + i;
    return o;
}
const wide1000 = wideObject(1000);
// Made only for the benchmark that uses it (prepareBatch), so the other runs stay small.
let wide100000 = null;
function prepareBatch(name) {
    if (name === 'wide100000Batch' && !wide100000) wide100000 = wideObject(100000);
}
const deep100 = (() => {
    let o = {leaf: 'bottom'};
    for (let i = 1; i < 100; i++) o = {level: i, next: o};
    o.kwtid = KWTID;
    return o;
})();
function wide1000Batch(n) { for (let i = 0; i < n; i++) account.getJwkPublicKeyStr(wide1000, onData); }
function wide100000Batch(n) {
    for (let i = 0; i < n; i++) account.getJwkPublicKeyStr(wide100000, onData);
}
function deep100Batch(n) { for (let i = 0; i < n; i++) account.getJwkPublicKeyStr(deep100, onData); }

// The long run for memory: a page's mix of calls, nothing kept.
function mixedBatch(n) {
    for (let i = 0; i < n; i++) {
        switch (i % 10) {
            case 0: account.signPopToken({kwtid: KWTID, method: 'GET', uri: URI}, onCount); break;
            case 1: case 2: case 3: case 4:
                account.getJwkPublicKeyStr({kwtid: KWTID}, onCount); break;
            default:
                if (i % 100 === 5) {
                    account.getJwkPublicKeyStr({kwtid: 'not-' + KWTID}, r => {
                        if (r.result !== 'InvalidKwtId') fail(r);
                    });
                } else {
                    account.generatePKCEParam({kwtid: KWTID}, onCount);
                }
        }
    }
}
)JS";

// Backslashes are doubled before quotes are escaped. The other way round, the backslash added for
// a quote would be doubled as well and the quote would end the literal: it's must become 'it\'s',
// not 'it\\'s'. Line breaks are not escaped, so the text must be a single line.
std::string jsString(const QString& text) {
    QString quoted = text;
    quoted.replace(QStringLiteral("\\"), QStringLiteral("\\\\"))
        .replace(QStringLiteral("'"), QStringLiteral("\\'"));
    return "'" + quoted.toStdString() + "'";
}

}  // namespace

BenchPage::BenchPage(const QString& kwtId, const QString& uri, const QString& loginData)
    : m_slot(new AccountSlot) {
    // Set before any script runs, so that console output from loading the page script reaches
    // stderr too.
    m_page.setConsole(
        [](const std::string& line) { std::fprintf(stderr, "page: %s\n", line.c_str()); });
    // The slot gets its account before it is bound, so the page never sees an empty one.
    newAccountObject();
    m_page.bindObject("account", m_slot);
    // The constants must precede the page script, which reads KWTID while it loads, to build
    // wide1000 and deep100.
    run("const KWTID = " + jsString(kwtId) + ";\nconst URI = " + jsString(uri) +
        ";\nconst LOGIN = " + jsString(loginData) + ";\n" + kPageScript);
}

// Drops the function handles while their page still exists. The account is released here by name
// because the page may hold its own reference to the slot and so keep the slot alive longer than
// m_slot does.
BenchPage::~BenchPage() {
    m_functions.clear();
    m_slot->setAccount(nullptr);
}

// Cached page functions stay usable after the swap, since they look up `account` again on each
// call.
void BenchPage::newAccountObject() { m_slot->setAccount(new KJSAccountObject()); }

// One handler serves both functions and tells them apart by the name it is given. If a property
// cannot be set, this returns before binding, so the page has no `native` at all. It must have
// succeeded before nativePopBatch or nativeLoginBatch runs.
bool BenchPage::bindNative(CefRefPtr<CefV8Handler> handler) {
    CefRefPtr<CefV8Value> native = CefV8Value::CreateObject(nullptr, nullptr);
    for (const char* name : {"signLoginData", "signPopToken"}) {
        if (!native->SetValue(name, CefV8Value::CreateFunction(name, handler),
                              V8_PROPERTY_ATTRIBUTE_READONLY)) {
            return false;
        }
    }
    return m_page.bindValue("native", native);
}

// The first call for a name looks it up on the page's global, and later ones take the kept handle,
// so repeated batches do not pay for the lookup. Only function declarations can be found this way:
// the script's let and const names are not properties of the global.
CefRefPtr<CefV8Value> BenchPage::function(const char* name) {
    auto it = m_functions.find(name);
    if (it != m_functions.end()) return it->second;
    CefRefPtr<CefV8Value> value = m_page.global()->GetValue(CefString(name));
    m_functions[name] = value;
    return value;
}

void BenchPage::batch(const char* name, int n) {
    CefRefPtr<CefV8Value> f = function(name);
    CefV8ValueList arguments{CefV8Value::CreateInt(n)};
    // Called through the handle, so no script text has to be run for a batch. The null object
    // makes the global `this`.
    f->ExecuteFunction(nullptr, arguments);
}

// The name is pasted between quotes as it stands, so it must hold no quote or backslash. For
// 'wide100000Batch' the first call builds the object and later ones reuse it; other names do
// nothing.
void BenchPage::prepare(const char* name) { run(std::string("prepareBatch('") + name + "');"); }

void BenchPage::clearCollected() {
    run("collectedLines = []; failureCount = 0; lastFailureCode = '';");
}

// Joins the lines in the page so that a single string crosses to C++, then splits it again: two
// answers a and b come back as two entries. A collected text must therefore hold no line break,
// which is why onPkce joins its two values with a space.
QStringList BenchPage::collected() {
    const orriscef::RunResult r = m_page.run("collectedLines.join('\\n')");
    // Splitting an empty string would give one empty entry, so nothing collected has to be caught
    // here to count as zero lines.
    if (!r.ok || r.value.empty()) return {};
    return QString::fromStdString(r.value).split(QLatin1Char('\n'));
}

// Gives -1 when the counter cannot be read, to keep that apart from 0 failures. In refusedBatch
// the expected InvalidKwtId is collected as an answer and does not count here.
int BenchPage::failures() {
    const orriscef::RunResult r = m_page.run("failureCount");
    return r.ok ? std::stoi(r.value) : -1;
}

// Each failure overwrites the one before, so this is the latest code, and empty when nothing has
// failed since the last clear.
QString BenchPage::lastFailure() {
    return QString::fromStdString(m_page.run("lastFailureCode").value);
}

// Drops the script's value; the methods that need it call m_page.run() themselves.
bool BenchPage::run(const std::string& script) {
    const orriscef::RunResult r = m_page.run(script);
    if (!r.ok) std::fprintf(stderr, "page script failed: %s\n", r.error.c_str());
    return r.ok;
}

}  // namespace orrisbench
