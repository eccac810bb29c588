// A 32-bit renderer whose address space runs out: page calls with large parameter strings and
// objects under an address-space limit (RLIMIT_AS) that leaves the engine room for its own small
// allocations but none for the copies the library makes of the parameters. Every call must answer
// with a code word ("ok" with correct data, or "ResultTooLarge"), nothing may be thrown or crash,
// and once the limit is lifted the same object answers as usual. Only the i386 build runs it: a
// 64-bit V8 reserves its heap cage up front, and the sanitizers reserve their shadow memory.
#if defined(__linux__) && defined(__i386__) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)

#include <sys/resource.h>

#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/pem.h>
#include <openssl/sha.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include "common/sslptr.h"
#include "support/accountpage.h"
#include "support/hostregiontool.h"
#include "support/testenv.h"

namespace {

using orristest::AccountPage;
using orristest::fromBase64Url;
using orristest::HostRegionTool;

// The process's mapped address space now, in bytes.
rlim_t mappedNow() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmSize:", 0) == 0) {
            return static_cast<rlim_t>(std::stoul(line.substr(7))) * 1024;
        }
    }
    return 0;
}

// The address space limited to what is mapped now plus headroom, for its scope.
class AddressSpaceLimit {
public:
    explicit AddressSpaceLimit(rlim_t headroom) {
        m_ok = getrlimit(RLIMIT_AS, &m_saved) == 0 && mappedNow() != 0;
        rlimit limited = m_saved;
        limited.rlim_cur = mappedNow() + headroom;
        m_ok = m_ok && setrlimit(RLIMIT_AS, &limited) == 0;
    }
    ~AddressSpaceLimit() { setrlimit(RLIMIT_AS, &m_saved); }
    bool ok() const { return m_ok; }

private:
    rlimit m_saved{};
    bool m_ok = false;
};

// Whether signature (Base64url of r || s) is the ES256 signature of data under the PEM public key.
bool es256Verifies(const QByteArray& publicPem, const QByteArray& data, const QString& signature) {
    const QByteArray rs = fromBase64Url(signature);
    if (rs.size() != 64) return false;
    const orriscore::BioPtr bio(BIO_new_mem_buf(publicPem.constData(), publicPem.size()));
    const orriscore::EcKeyPtr key(bio ? PEM_read_bio_EC_PUBKEY(bio.get(), nullptr, nullptr, nullptr)
                                      : nullptr);
    orriscore::EcdsaSigPtr sig(ECDSA_SIG_new());
    BIGNUM* r = BN_bin2bn(reinterpret_cast<const unsigned char*>(rs.constData()), 32, nullptr);
    BIGNUM* s = BN_bin2bn(reinterpret_cast<const unsigned char*>(rs.constData()) + 32, 32, nullptr);
    if (!key || !sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return false;
    }
    const QByteArray digest = QCryptographicHash::hash(data, QCryptographicHash::Sha256);
    return ECDSA_do_verify(reinterpret_cast<const unsigned char*>(digest.constData()),
                           digest.size(), sig.get(), key.get()) == 1;
}

// One call made under the limit: its method, its parameters (page script) and what the page got.
struct PressedCall {
    const char* method;
    const char* params;
    QByteArray signedData;  // what signLoginData signs
    QJsonObject answer;
};

TEST(AddressSpace, LargeParametersUnderALimitGetCodeWordsAndTheObjectGoesOn) {
    const QString publicPath = orristest::processTempDir() + QStringLiteral("/pub.pem");
    const QString kwtId = QStringLiteral("kwt-address-space");
    HostRegionTool host({QStringLiteral("--sync"), QStringLiteral("--json"),
                         QStringLiteral(R"({"challengeValue":"CV","kwtId":"%1"})").arg(kwtId),
                         QStringLiteral("--keypair"), QStringLiteral("--generate-keypair"),
                         QStringLiteral("--public-out"), publicPath});
    ASSERT_TRUE(host.started()) << host.stderrText().toStdString();
    QFile publicFile(publicPath);
    ASSERT_TRUE(publicFile.open(QIODevice::ReadOnly));
    const QByteArray publicPem = publicFile.readAll();

    AccountPage page(kwtId);
    // Warm: the engine and its key are loaded before the limit, as in a renderer that signed once.
    const QString jwk =
        page.data(QStringLiteral("getJwkPublicKeyStr"), QStringLiteral("{kwtid: K}"));
    ASSERT_FALSE(jwk.isEmpty());
    // The parameters are the engine's, made before the limit: strings of 2, 16 and 40 million
    // characters (the library copies each as UTF-16 and UTF-8) and an object of 2,000 strings of
    // 16,000 characters each (within the conversion's bound on properties).
    for (const char* js :
         {"globalThis.s2 = 'a'.repeat(2 << 20);", "globalThis.s16 = 'b'.repeat(16 << 20);",
          "globalThis.s40 = 'c'.repeat(40 << 20);",
          "globalThis.many = {};"
          "for (let i = 0; i < 2000; i++) many['k' + i] = 'd'.repeat(16000) + i;",
          // Flat before the limit (a regular expression's subject is flattened),
          // so that reading them under it costs the engine nothing.
          "for (const s of [s2, s16, s40, ...Object.values(many)]) /z/.test(s);"}) {
        page.run(QString::fromLatin1(js));
    }

    std::vector<PressedCall> calls = {
        {"signLoginData", "{kwtid: K, signData: s2}", QByteArray(2 << 20, 'a'), {}},
        {"signLoginData", "{kwtid: K, signData: s16}", QByteArray(16 << 20, 'b'), {}},
        {"signLoginData", "{kwtid: K, signData: s40}", QByteArray(40 << 20, 'c'), {}},
        {"signPopToken", "{kwtid: K, method: 'POST', uri: s16}", {}, {}},
        {"signPopToken", "{kwtid: K, method: 'POST', uri: 'https://id.example/t', cv: s2}", {}, {}},
        {"generatePKCEParam", "{kwtid: K, pad: s40}", {}, {}},
        {"getJwkPublicKeyStr", "{kwtid: K, pad: many}", {}, {}},
        {"syncData", "{kwtid: K, pad: many}", {}, {}},
    };
    {
        // Room for the engine's answers and the fixture's log lines, not for the copies.
        const AddressSpaceLimit limit(rlim_t(48) << 20);
        ASSERT_TRUE(limit.ok());
        // The answers are kept in the page and read after the limit: logging one as text is the
        // fixture's allocation, not the library's.
        page.run(QStringLiteral("globalThis.answers = [];"));
        for (const PressedCall& c : calls) {
            page.run(QStringLiteral("account.%1(%2, r => answers.push(r));")
                         .arg(QLatin1String(c.method), QLatin1String(c.params)));
        }
    }
    // One answer per call.
    ASSERT_EQ(page.page.eval("answers.length")->GetIntValue(), static_cast<int>(calls.size()));
    for (size_t i = 0; i < calls.size(); ++i) {
        const QStringList line =
            page.run(QStringLiteral("console.log(JSON.stringify(answers[%1]));").arg(i));
        ASSERT_EQ(line.size(), 1);
        calls[i].answer = QJsonDocument::fromJson(line.first().toUtf8()).object();
    }
    page.run(QStringLiteral("delete globalThis.answers;"));

    int refused = 0;
    for (const PressedCall& c : calls) {
        SCOPED_TRACE(std::string(c.method) + " " + c.params);
        const QString result = c.answer.value(QStringLiteral("result")).toString();
        std::printf("under the limit: %s %s -> %s\n", c.method, c.params, qPrintable(result));
        if (result == QStringLiteral("ResultTooLarge")) {
            ++refused;
            EXPECT_FALSE(c.answer.contains(QStringLiteral("data")));
            continue;
        }
        ASSERT_EQ(result, QStringLiteral("ok"));
        const QJsonValue data = c.answer.value(QStringLiteral("data"));
        const std::string method = c.method;
        if (method == "signLoginData") {
            EXPECT_TRUE(es256Verifies(publicPem, c.signedData, data.toString()));
        } else if (method == "signPopToken") {
            const QStringList parts = data.toString().split(QLatin1Char('.'));
            ASSERT_EQ(parts.size(), 3);
            EXPECT_TRUE(es256Verifies(
                publicPem, (parts[0] + QLatin1Char('.') + parts[1]).toLatin1(), parts[2]));
        } else if (method == "generatePKCEParam") {
            const QJsonObject pair = data.toObject();
            EXPECT_EQ(
                pair.value(QStringLiteral("code_challenge")).toString().toLatin1(),
                QCryptographicHash::hash(
                    pair.value(QStringLiteral("code_verifier")).toString().toLatin1(),
                    QCryptographicHash::Sha256)
                    .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
        } else if (method == "getJwkPublicKeyStr") {
            EXPECT_EQ(data.toString(), jwk);
        }
    }
    // The limit must have bitten, or the test shows nothing.
    EXPECT_GT(refused, 0);

    // Without the pressure the same object answers as before.
    EXPECT_EQ(page.data(QStringLiteral("getJwkPublicKeyStr"), QStringLiteral("{kwtid: K}")), jwk);
    EXPECT_TRUE(es256Verifies(publicPem, QByteArrayLiteral("after"),
                              page.data(QStringLiteral("signLoginData"),
                                        QStringLiteral("{kwtid: K, signData: 'after'}"))));
    const QStringList token =
        page.data(QStringLiteral("signPopToken"),
                  QStringLiteral("{kwtid: K, method: 'GET', uri: 'https://id.example/u'}"))
            .split(QLatin1Char('.'));
    ASSERT_EQ(token.size(), 3);
    EXPECT_TRUE(
        es256Verifies(publicPem, (token[0] + QLatin1Char('.') + token[1]).toLatin1(), token[2]));
    EXPECT_EQ(page.result(QStringLiteral("syncData"), QStringLiteral("{kwtid: K}")),
              QStringLiteral("ok"));
    EXPECT_EQ(page.result(QStringLiteral("generatePKCEParam"), QStringLiteral("{kwtid: K}")),
              QStringLiteral("ok"));
}

}  // namespace

#endif
