#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

#include "common/istoragecontainer.h"
#include "common/sslptr.h"

namespace cryptotest {

// A container in memory: what it hands out, whether it can keep a pair, and every pair it was
// given.
class MemoryContainer : public orriscore::IStorageContainer {
public:
    explicit MemoryContainer(bool readOnly) : readOnly(readOnly), importSucceeds(!readOnly) {}

    bool isReadOnly() override { return readOnly; }
    bool importKeyPair(const QByteArray& publicKeyPem, const QByteArray& privateKeyPem) override;
    bool exportKeyPair(QByteArray& publicKeyPem, QByteArray& privateKeyPem) override;

    bool readOnly;
    bool importSucceeds;
    bool exportSucceeds = true;
    QByteArray publicPem;
    QByteArray privatePem;
    QList<QPair<QByteArray, QByteArray>> imports;
    int exports = 0;
};

QByteArray toBase64Url(const QByteArray& bytes);
QByteArray fromBase64Url(const QByteArray& text);

// A fresh key on the signing curve.
orriscore::EcKeyPtr newSigningKey();
// The P-256 key with private scalar d (big-endian) and its public point d*G.
orriscore::EcKeyPtr p256KeyFromScalar(const QByteArray& d);
// The key's affine coordinates, each the signing curve's field size, big-endian.
QPair<QByteArray, QByteArray> coordinates(const EC_KEY* key);

QByteArray publicPemOf(EC_KEY* key);
// Traditional EC private key PEM under AES-256-CBC, encrypted with the passphrase given directly
// (not through a callback, so any length works).
QByteArray encryptedPrivatePemOf(EC_KEY* key, const QByteArray& passphrase);
// Reads an encrypted private key PEM with the passphrase given directly; null on failure.
orriscore::EcKeyPtr readPrivatePem(const QByteArray& pem, const QByteArray& passphrase);
orriscore::EcKeyPtr readPublicPem(const QByteArray& pem);

// What verifyWithJwk takes: the compact JWK JSON in standard Base64, x and y in Base64url.
QByteArray jwkTextForVerify(const QByteArray& xText, const QByteArray& yText);
// The engine's JWK text (Base64url) re-encoded for verifyWithJwk.
QByteArray engineJwkForVerify(const QByteArray& engineJwkText);
// The JSON object inside an engine JWK text.
QJsonObject engineJwkMembers(const QByteArray& engineJwkText);

// A vector file from the test data folder.
QJsonObject readVectorFile(const QString& name);

}  // namespace cryptotest

namespace orriscore {
class KECDSACrypto;
}

namespace cryptotest {

// Which part of an r || s signature must start with a zero byte.
enum class ZeroLed { R, S };

// Signs numbered messages until the part starts with a zero byte (about one signature in 256);
// false when the bound is reached first.
bool signUntilZeroLed(orriscore::KECDSACrypto& engine, ZeroLed part, QByteArray& data,
                      QByteArray& signature, int bound = 8000);

// Initialises the engine afresh with generated key pairs until x or y of its public point starts
// with a zero byte (about one key in 128); false when the bound is reached first.
bool initUntilZeroLedCoordinate(orriscore::KECDSACrypto& engine, MemoryContainer& container,
                                const QByteArray& passphrase, int bound = 4000);

}  // namespace cryptotest
