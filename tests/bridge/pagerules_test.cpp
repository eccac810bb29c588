// What a page and a host rely on, as docs/pages.md ("What a page relies on") and docs/kit.md put
// it.
//
// When an account object reads the key pair: at its first use of the signing engine, and again at
// each later one while it has no usable key pair. So a host that writes the key pair after a
// page's first getJwkPublicKeyStr reaches that object's next call. (That an object keeps a usable
// key pair the host later rewrites is tests/demo/region_rewrite.js.)
#include <gtest/gtest.h>
#include <QString>
#include <QStringList>
#include <QUuid>

#include "host/keypairgen.h"
#include "sharedstate/deploymentvalues.h"
#include "support/accountpage.h"
#include "support/hostregiontool.h"

using orristest::AccountPage;
using orristest::HostRegionTool;

namespace {

// The key-pair region's plaintext of a fresh pair under the deployment's passphrase.
QString usableKeyPairJson() {
    QByteArray pub;
    QByteArray priv;
    EXPECT_TRUE(orrishost::generateKeyPair(orriscore::keyPassphrase(), pub, priv));
    return QString::fromLatin1(orrishost::keyPairJson(pub, priv));
}

}  // namespace

TEST(KeyPairTiming, KeyPairWrittenAfterTheFirstJwkReachesTheNextCall) {
    struct Case {
        const char* name;
        QStringList keyPairAtFirst;  // orris-region's content options for the key-pair region
    };
    const Case cases[] = {
        {"an empty key-pair region", {QStringLiteral("--empty")}},
        {"a key under another passphrase",
         {QStringLiteral("--generate-keypair"), QStringLiteral("--passphrase"),
          QStringLiteral("not the deployment's key passphrase")}},
        {"a damaged private key",
         {QStringLiteral("--generate-keypair"), QStringLiteral("--damage-private")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString kwtId =
            QStringLiteral("kwt-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        HostRegionTool host(
            QStringList{QStringLiteral("--sync"), QStringLiteral("--json"),
                        QStringLiteral(R"({"challengeValue":"cv","kwtId":"%1"})").arg(kwtId),
                        QStringLiteral("--keypair")} +
            c.keyPairAtFirst);
        ASSERT_TRUE(host.started()) << host.stderrText().toStdString();
        AccountPage page(kwtId);

        // The page's first call finds no usable key pair.
        EXPECT_EQ(page.data(QStringLiteral("getJwkPublicKeyStr"), QStringLiteral("{kwtid: K}")),
                  QString());

        // The host writes the key pair now; the same object's next calls sign with it.
        ASSERT_TRUE(host.command(QStringLiteral("write keypair ") + usableKeyPairJson()))
            << host.lastReply().toStdString();
        const QString signature = page.data(QStringLiteral("signLoginData"),
                                            QStringLiteral("{kwtid: K, signData: 'login data'}"));
        EXPECT_EQ(signature.size(), orriscore::kSigningCurve.signatureTextLength());
        EXPECT_EQ(
            page.data(QStringLiteral("getJwkPublicKeyStr"), QStringLiteral("{kwtid: K}")).size(),
            orristest::signingJwkTextLength());
    }
}

// The conversion's property bound, seen from a page: a kwtid listed after 2,048 other properties
// never arrives.
TEST(PageRules, KwtidPastThePropertyBoundAnswersEmptyKwtId) {
    struct Case {
        int propertiesBefore;
        const char* expected;
    };
    const Case cases[] = {{2000, "ok"}, {2100, "EmptyKwtId"}};
    AccountPage page;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.propertiesBefore);
        const QString params = QStringLiteral(
                                   "(() => { const p = {}; for (let i = 0; i < %1; ++i) p['p' + i] "
                                   "= i; p.kwtid = K; return p; })()")
                                   .arg(c.propertiesBefore);
        EXPECT_EQ(page.result(QStringLiteral("generatePKCEParam"), params),
                  QString::fromLatin1(c.expected));
    }
}
