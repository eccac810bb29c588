#pragma once

#include <string>

#include <gtest/gtest.h>
#include <QString>
#include <QStringList>

#include "include/cef_v8.h"
#include "include/cef_v8_interceptor_ex.h"
#include "orriscef/page.h"

// A page for one test: runs JavaScript, collects what it logs, and hands script values to C++.
class PageFixture {
public:
    PageFixture() {
        m_page.setConsole(
            [this](const std::string& line) { m_log << QString::fromStdString(line); });
    }

    // Runs js and gives back the lines it logged. A script that throws fails the test.
    QStringList run(const QString& js) {
        m_log.clear();
        const orriscef::RunResult result = m_page.run(js.toStdString());
        EXPECT_TRUE(result.ok) << result.error;
        return takeLog();
    }

    // The value of a JavaScript expression.
    CefRefPtr<CefV8Value> eval(const QString& expression) {
        run(QStringLiteral("globalThis.__evaluated = (%1);").arg(expression));
        const CefRefPtr<CefV8Value> value = m_page.global()->GetValue(CefString("__evaluated"));
        m_page.run("delete globalThis.__evaluated;");
        return value;
    }

    bool bindObject(const QString& name, CefRefPtr<CefV8InterceptorEx> object) {
        return m_page.bindObject(name.toStdString(), object);
    }

    bool bindValue(const QString& name, CefRefPtr<CefV8Value> value) {
        return m_page.bindValue(name.toStdString(), value);
    }

    // Lines logged since the last run or take.
    QStringList takeLog() {
        QStringList log;
        log.swap(m_log);
        return log;
    }

    void collectGarbage() { m_page.collectGarbage(); }

private:
    orriscef::PageContext m_page;
    QStringList m_log;
};
