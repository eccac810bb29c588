// The engine's outputs checked by implementations that share no code with it: python
// `cryptography` and `jwcrypto`, the latter reading a compact JWS as an authorisation server does.
#include <gtest/gtest.h>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include "crypto/cryptotestsupport.h"
#include "crypto/kecdsacrypto.h"

namespace {

using cryptotest::MemoryContainer;
using cryptotest::ZeroLed;
using orriscore::KECDSACrypto;

const QByteArray kPassphrase = QByteArrayLiteral("independent-test-passphrase");
// Debian's interpreter: it sees python3-cryptography and python3-jwcrypto.
const QString kPython = QStringLiteral("/usr/bin/python3");
const QString kVerifier = QStringLiteral(ORRIS_SOURCE_DIR "/tests/python/verify_es256.py");

struct PythonRun {
    int exitCode = -1;
    QString errors;
};

PythonRun runPython(const QStringList& arguments) {
    QProcess process;
    process.start(kPython, arguments);
    PythonRun run;
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) {
        run.errors = QStringLiteral("did not finish: ") + process.errorString();
        return run;
    }
    run.exitCode = process.exitCode();
    run.errors = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// Options as --name=value: a Base64url signature may start with "-", which would read as an option.
QString option(const char* name, const QByteArray& value) {
    return QLatin1String(name) + QLatin1Char('=') + QString::fromLatin1(value);
}

PythonRun verifySignature(const QByteArray& jwk, const QByteArray& data,
                          const QByteArray& signature) {
    return runPython({kVerifier, option("--jwk-text", jwk), option("--data-hex", data.toHex()),
                      option("--signature", signature)});
}

PythonRun verifyToken(const QByteArray& jwk, const QByteArray& token) {
    return runPython({kVerifier, option("--jwk-text", jwk), option("--token", token)});
}

QByteArray compactJson(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

class IndependentVerifier : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef _WIN32
        GTEST_SKIP() << "the verifier is Debian's Python with cryptography and jwcrypto: under "
                        "Wine it starts, but this Windows process gets neither its output nor its "
                        "exit, so every check would only time out; the Linux stages run it";
#endif
        const PythonRun modules =
            runPython({QStringLiteral("-c"),
                       QStringLiteral("import cryptography, jwcrypto.jwk, jwcrypto.jws")});
        ASSERT_EQ(modules.exitCode, 0)
            << kPython.toStdString()
            << " lacks python3-cryptography or python3-jwcrypto: " << modules.errors.toStdString();
        ASSERT_TRUE(engine.init(&container, kPassphrase));
        jwk = engine.getJwkPublicKey();
    }

    MemoryContainer container{false};
    KECDSACrypto engine;
    QByteArray jwk;
};

TEST_F(IndependentVerifier, AcceptsEngineSignaturesAndRefusesAlteredOnes) {
    QByteArray zeroR, zeroRData, zeroS, zeroSData;
    ASSERT_TRUE(cryptotest::signUntilZeroLed(engine, ZeroLed::R, zeroRData, zeroR));
    ASSERT_TRUE(cryptotest::signUntilZeroLed(engine, ZeroLed::S, zeroSData, zeroS));
    const QByteArray binary = QByteArray::fromHex("00ff10e2808022") + QByteArray(300, '\x7f');
    QByteArray binarySignature;
    ASSERT_TRUE(engine.sign(binary, binarySignature));
    // About one signature text in 64 starts with "-"; the verifier must not take it for an option.
    QByteArray dashData, dashSignature;
    for (int i = 0; i < 5000 && !dashSignature.startsWith('-'); ++i) {
        dashData = "dash " + QByteArray::number(i);
        ASSERT_TRUE(engine.sign(dashData, dashSignature));
    }
    ASSERT_TRUE(dashSignature.startsWith('-'));
    QByteArray tampered = cryptotest::fromBase64Url(binarySignature);
    tampered[63] = static_cast<char>(tampered[63] ^ 0x80);

    struct Case {
        const char* name;
        QByteArray data, signature;
        int exitCode;
    } cases[] = {
        {"binary data", binary, binarySignature, 0},
        {"r starts with a zero byte", zeroRData, zeroR, 0},
        {"s starts with a zero byte", zeroSData, zeroS, 0},
        {"other data", binary + '.', binarySignature, 1},
        {"altered signature", binary, cryptotest::toBase64Url(tampered), 1},
        {"signature text starting with '-'", dashData, dashSignature, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PythonRun run = verifySignature(jwk, c.data, c.signature);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.errors.toStdString();
    }
}

TEST_F(IndependentVerifier, AcceptsCompactJwsSignedByTheEngine) {
    const QByteArray header =
        cryptotest::toBase64Url(compactJson({{QStringLiteral("alg"), QStringLiteral("ES256")},
                                             {QStringLiteral("typ"), QStringLiteral("dpop+jwt")}}));
    const QByteArray payload = cryptotest::toBase64Url(
        compactJson({{QStringLiteral("htm"), QStringLiteral("POST")},
                     {QStringLiteral("htu"), QStringLiteral("https://id.example/token")},
                     {QStringLiteral("iat"), 1700000000}}));
    const QByteArray signingInput = header + '.' + payload;
    QByteArray signature;
    ASSERT_TRUE(engine.sign(signingInput, signature));
    const QByteArray otherPayload =
        cryptotest::toBase64Url(compactJson({{QStringLiteral("htm"), QStringLiteral("GET")}}));

    struct Case {
        const char* name;
        QByteArray token;
        int exitCode;
    } cases[] = {
        {"token as signed", signingInput + '.' + signature, 0},
        {"payload replaced", header + '.' + otherPayload + '.' + signature, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PythonRun run = verifyToken(jwk, c.token);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.errors.toStdString();
    }
}

TEST_F(IndependentVerifier, AcceptsJwkWithZeroLedCoordinate) {
    ASSERT_TRUE(cryptotest::initUntilZeroLedCoordinate(engine, container, kPassphrase));
    const QByteArray data = "login data";
    QByteArray signature;
    ASSERT_TRUE(engine.sign(data, signature));
    const PythonRun run = verifySignature(engine.getJwkPublicKey(), data, signature);
    EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
    // The JWK of another key is refused.
    EXPECT_EQ(verifySignature(jwk, data, signature).exitCode, 1);
}

}  // namespace
