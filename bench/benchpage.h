#pragma once

#include <map>
#include <string>

#include <QString>

#include "include/cef_v8.h"
#include "orriscef/page.h"

namespace orrisbench {

class AccountSlot;

// One sign-in page on the benchmark thread with the account object bound as `account`, and the page
// script the benchmarks drive: batches of account calls whose callbacks collect what came back.
//
// The bound object is a slot that serves the current KJSAccountObject, so a benchmark can hand the
// page a new account object (a new handler with no engine yet) without binding another global.
class BenchPage {
public:
    BenchPage(const QString& kwtId, const QString& uri, const QString& loginData);
    ~BenchPage();

    BenchPage(const BenchPage&) = delete;
    BenchPage& operator=(const BenchPage&) = delete;

    // Replaces the page's account object by a new one.
    void newAccountObject();
    // Binds the global `native` with the functions signLoginData and signPopToken served by
    // handler, for the floors of the account object's calls.
    bool bindNative(CefRefPtr<CefV8Handler> handler);

    // Runs the page function `name` with the argument n: one batch of n account calls.
    void batch(const char* name, int n);

    // Makes what the batch `name` needs before it is measured.
    void prepare(const char* name);
    // Forgets what earlier batches collected.
    void clearCollected();
    // What the callbacks collected since the last clear: one line per answered call.
    QStringList collected();
    // Result codes of the calls that did not answer "ok", counted.
    int failures();
    QString lastFailure();

    // Runs a script; false (and the error on stderr) when it throws.
    bool run(const std::string& script);

    void collectGarbage() { m_page.collectGarbage(); }

private:
    CefRefPtr<CefV8Value> function(const char* name);

    orriscef::PageContext m_page;
    CefRefPtr<AccountSlot> m_slot;
    std::map<std::string, CefRefPtr<CefV8Value>> m_functions;
};

}  // namespace orrisbench
