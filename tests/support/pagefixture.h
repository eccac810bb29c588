#pragma once

// A page for one test: runs JavaScript, collects what it logs, and hands script values to C++.
// The library's page tests (bridge, operations, secrets, through AccountPage) and the script-API
// layer's own tests (platform, through PageTest) all use it.
//
// Header only: only the test programs that run pages include it, and orris_testsupport also builds
// where none does.

#include <string>

#include <gtest/gtest.h>
#include <QString>
#include <QStringList>

#include "include/cef_v8.h"
#include "include/cef_v8_interceptor_ex.h"
#include "orriscef/page.h"

class PageFixture {
public:
    PageFixture() {
        m_page.setConsole(
            [this](const std::string& line) { m_log << QString::fromStdString(line); });
    }

    // Runs js and gives back the lines it logged. A script that throws fails the test.
    QStringList run(const QString& js) {
        m_log.clear();
        completion(js.toStdString());
        return takeLog();
    }

    // Runs a script and gives back its completion value as text. A script that throws fails the
    // test.
    std::string completion(const std::string& script, const char* file = "test.js") {
        const orriscef::RunResult result = m_page.run(script, file);
        EXPECT_TRUE(result.ok) << script << " -> " << result.error;
        return result.value;
    }

    // The value of a JavaScript expression.
    CefRefPtr<CefV8Value> eval(const std::string& expression) {
        completion("globalThis.__evaluated = (" + expression + "); undefined");
        const CefRefPtr<CefV8Value> value = m_page.global()->GetValue(CefString("__evaluated"));
        m_page.run("delete globalThis.__evaluated;");
        return value;
    }
    CefRefPtr<CefV8Value> eval(const QString& expression) { return eval(expression.toStdString()); }
    CefRefPtr<CefV8Value> eval(const char* expression) { return eval(std::string(expression)); }

    bool bindObject(const std::string& name, CefRefPtr<CefV8InterceptorEx> object) {
        return m_page.bindObject(name, object);
    }
    bool bindObject(const QString& name, CefRefPtr<CefV8InterceptorEx> object) {
        return bindObject(name.toStdString(), object);
    }
    bool bindObject(const char* name, CefRefPtr<CefV8InterceptorEx> object) {
        return bindObject(std::string(name), object);
    }

    bool bindValue(const std::string& name, CefRefPtr<CefV8Value> value) {
        return m_page.bindValue(name, value);
    }
    bool bindValue(const QString& name, CefRefPtr<CefV8Value> value) {
        return bindValue(name.toStdString(), value);
    }
    bool bindValue(const char* name, CefRefPtr<CefV8Value> value) {
        return bindValue(std::string(name), value);
    }

    // Lines logged since the last run or take.
    QStringList takeLog() {
        QStringList log;
        log.swap(m_log);
        return log;
    }

    void collectGarbage() { m_page.collectGarbage(); }

    // The page itself, for what the layer's own tests look at: its global object, a script's
    // whole result, its console.
    orriscef::PageContext& context() { return m_page; }

private:
    orriscef::PageContext m_page;
    QStringList m_log;
};
