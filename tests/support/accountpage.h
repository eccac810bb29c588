#pragma once

// The page fixture of the tests that drive the account object from page script: a page with a
// fresh account object bound as `account`, the kwtId the page calls with (`K` in its scripts), and
// a call that gives back what the method's callback received.
//
// Header only: the page layer is linked into the programs that run pages, not into
// orris_testsupport (on Windows it is our QuickJS-backed libcef.dll).

#include <gtest/gtest.h>
#include <cstring>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include "bridge/accountobject.h"
#include "crypto/curve.h"
#include "sharedstate/accountsyncstate.h"
#include "support/pagefixture.h"

namespace orristest {

// A JavaScript string literal holding text.
inline QString jsString(const QString& text) {
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// The bytes of a Base64url text; empty for text that is not one.
inline QByteArray fromBase64Url(const QString& text) {
    return QByteArray::fromBase64(
        text.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
}

// The length of a JWK text (Base64url of the compact JWK JSON) on the signing curve: 168 on P-256.
inline int signingJwkTextLength() {
    const orriscore::CurveDescriptor& curve = orriscore::kSigningCurve;
    const int coordinate = (curve.fieldBytes * 4 + 2) / 3;
    // {"crv":"<crv>","kty":"EC","x":"<x>","y":"<y>"}
    const int json = static_cast<int>(std::strlen(curve.jwkCurve)) + 2 * coordinate + 35;
    return (json * 4 + 2) / 3;
}

// Makes kwtId the one the process-wide sync state holds, with no challenge value, as if a host had
// handed it over.
inline void makeKwtIdCurrent(const QString& kwtId) {
    accountSyncState()->assignFromMap(
        {{QStringLiteral("kwtId"), kwtId}, {QStringLiteral("challengeValue"), QString()}});
}

class AccountPage {
public:
    // With a kwtId of its own, made current in the process-wide sync state here (no host).
    AccountPage()
        : AccountPage(QStringLiteral("kwt-") + QUuid::createUuid().toString(QUuid::WithoutBraces)) {
        makeKwtIdCurrent(kwtId);
    }
    // With a kwtId that reaches the sync state another way (the host's sync region, or what the
    // page hands over through syncData), so the page's calls load it as in the suite.
    explicit AccountPage(const QString& currentKwtId) : kwtId(currentKwtId) {
        account = addAccount(QStringLiteral("account"));
        page.run(QStringLiteral("const K = %1;").arg(jsString(kwtId)));
    }

    // Another account object in the same page, as a new page of the suite would get.
    CefRefPtr<KJSAccountObject> addAccount(const QString& name) {
        const CefRefPtr<KJSAccountObject> object(new KJSAccountObject());
        EXPECT_TRUE(page.bindObject(name, object));
        return object;
    }

    // Runs js and gives back the lines it logged. A script that throws fails the test.
    QStringList run(const QString& js) { return page.run(js); }

    // Calls object.method(paramsJs, callback) and gives back what the callback received. The
    // callback must run exactly once, before the call returns; else the test fails and the answer
    // is empty.
    QJsonObject call(const QString& method, const QString& paramsJs,
                     const QString& object = QStringLiteral("account")) {
        const QStringList log =
            page.run(QStringLiteral("%3.%1(%2, r => console.log(JSON.stringify(r)));")
                         .arg(method, paramsJs, object));
        EXPECT_EQ(log.size(), 1) << method.toStdString() << " answered " << log.size() << " times";
        return log.size() == 1 ? QJsonDocument::fromJson(log.first().toUtf8()).object()
                               : QJsonObject();
    }

    // The result code of a call.
    QString result(const QString& method, const QString& paramsJs,
                   const QString& object = QStringLiteral("account")) {
        return call(method, paramsJs, object).value(QStringLiteral("result")).toString();
    }

    // The data of a call that must answer "ok". What a method hands over as text is Base64url, each
    // dot-separated part canonically so: decoders forgive stray bits in a last character, so only
    // encoding the bytes again shows them.
    QString data(const QString& method, const QString& paramsJs,
                 const QString& object = QStringLiteral("account")) {
        const QJsonObject r = call(method, paramsJs, object);
        EXPECT_EQ(r.value(QStringLiteral("result")).toString(), QStringLiteral("ok"))
            << method.toStdString();
        const QString data = r.value(QStringLiteral("data")).toString();
        for (const QString& part : data.split(QLatin1Char('.'))) {
            EXPECT_EQ(QString::fromLatin1(fromBase64Url(part).toBase64(
                          QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)),
                      part)
                << method.toStdString();
        }
        return data;
    }

    PageFixture page;
    CefRefPtr<KJSAccountObject> account;
    const QString kwtId;
};

}  // namespace orristest
