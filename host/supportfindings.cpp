#include "host/supportfindings.h"

#include <cstring>

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QVariant>

#include "common/sslptr.h"
#include "common/wipebytes.h"
#include "crypto/kecdsacrypto.h"
#include "crypto/keyfile.h"
#include "crypto/p256curve.h"
#include "crypto/pemblock.h"
#include "crypto/pemcipher.h"
#include "entry/activationgate.h"
#include "sharedstate/accountsyncstate.h"
#include "sharedstate/deploymentvalues.h"
#include "sharedstate/encryptedmemory.h"
#include "sharedstate/storagecontainer.h"

namespace orrishost {
namespace {

using orriscore::RegionRead;

const QByteArray::Base64Options kBase64Url =
    QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

// Longer values of the switch are told by their length only.
constexpr int kLongestShownValue = 40;

Finding finding(const char* section, const char* title, const char* status, const QString& text) {
    return Finding{QString::fromLatin1(section), QString::fromLatin1(title),
                   QString::fromLatin1(status), text, QJsonObject()};
}

// A read that gave no data: its status word and what it means, naming the region by its title.
Finding unreadRegion(const char* section, const char* title, RegionRead read) {
    const QString which = QString::fromLatin1(title);
    switch (read) {
        case RegionRead::Absent:
            return finding(section, title, "absent",
                           QStringLiteral("no %1 exists (the host has not created it, or runs "
                                          "under another user or temporary folder)")
                               .arg(which));
        case RegionRead::CannotAttach:
            return finding(section, title, "cannot-attach",
                           QStringLiteral("the %1 exists but cannot be opened (another user's "
                                          "region, or another program's object of that name)")
                               .arg(which));
        case RegionRead::Refused:
            return finding(section, title, "cannot-attach",
                           QStringLiteral("another user's region: the %1, its lock or a key file "
                                          "belongs to another user or is open to others, so it is "
                                          "not read")
                               .arg(which));
        case RegionRead::NoData:
            return finding(
                section, title, "empty",
                QStringLiteral("the %1 holds no data (its length field is 0 or below)").arg(which));
        case RegionRead::LengthOutOfBounds:
            return finding(
                section, title, "length-out-of-bounds",
                QStringLiteral("the %1's length field points past the region's end").arg(which));
        case RegionRead::NotDecrypted:
            return finding(section, title, "does-not-decrypt",
                           QStringLiteral("the %1 does not decrypt under this build's cipher key "
                                          "(another deployment's values, or damaged content)")
                               .arg(which));
        case RegionRead::NotJson:
            return finding(
                section, title, "not-json",
                QStringLiteral("the %1 decrypts, but its plaintext is not JSON").arg(which));
        case RegionRead::NotAnObject:
            return finding(
                section, title, "not-an-object",
                QStringLiteral("the %1 holds JSON, but no object with any member").arg(which));
        case RegionRead::NoReader:
        case RegionRead::NotRead:
        case RegionRead::Data:
            break;
    }
    return finding(section, title, "not-read",
                   QStringLiteral("the %1 could not be read (out of memory)").arg(which));
}

// A value as JSON text: strings quoted, control characters escaped.
QByteArray jsonText(const QVariant& value) {
    const QByteArray element =
        QJsonDocument(QJsonArray{QJsonValue::fromVariant(value)}).toJson(QJsonDocument::Compact);
    return element.mid(1, element.size() - 2);
}

// A switch value as JSON text, or its length when it is long.
QString shownValue(const QVariant& value) {
    const QByteArray text = jsonText(value);
    if (text.size() > kLongestShownValue) {
        return QStringLiteral("a value of %1 bytes").arg(text.size());
    }
    return QString::fromUtf8(text);
}

void inspectSwitch(Inspection& inspection, bool& on) {
    const orriscore::SwitchDecision decision = orriscore::decideSecureLoginSwitch();
    const char* region = "settingsRegion";
    const char* regionTitle = "settings region";
    if (decision.regionDecides) {
        const QString value = shownValue(decision.regionValue);
        Finding f = finding(region, regionTitle, decision.enabled ? "on" : "off",
                            QStringLiteral("SecureLogin is %1: the region decides, the settings "
                                           "store is not consulted")
                                .arg(value));
        f.fields.insert(QStringLiteral("value"), value);
        inspection.findings.push_back(f);
    } else if (decision.settingsRegion == RegionRead::Data) {
        inspection.findings.push_back(
            finding(region, regionTitle, "no-entry",
                    QStringLiteral("the settings region has no SecureLogin entry (the name "
                                   "counts letter case): the settings store decides")));
    } else {
        Finding f = unreadRegion(region, regionTitle, decision.settingsRegion);
        f.text += QStringLiteral(": the settings store decides");
        inspection.findings.push_back(f);
    }

    const char* store = "settingsStore";
    const char* storeTitle = "settings store";
    if (decision.regionDecides) {
        inspection.findings.push_back(finding(store, storeTitle, "not-consulted",
                                              QStringLiteral("the settings region decided")));
    } else if (!decision.storeValue.isValid()) {
        inspection.findings.push_back(
            finding(store, storeTitle, "unset",
                    QStringLiteral("isSecureLogin_v2_Enable is not set for this user: off")));
    } else {
        const QString value = shownValue(decision.storeValue);
        Finding f = finding(store, storeTitle, decision.enabled ? "on" : "off",
                            QStringLiteral("isSecureLogin_v2_Enable is %1").arg(value));
        f.fields.insert(QStringLiteral("value"), value);
        inspection.findings.push_back(f);
    }

    on = decision.enabled;
    inspection.findings.push_back(
        finding("gate", "secure-login switch", on ? "on" : "off",
                on ? QStringLiteral("the library gives sign-in pages the account object")
                   : QStringLiteral("the library gives pages no account object (once decided, a "
                                    "renderer keeps the answer until it ends)")));
}

void inspectSync(Inspection& inspection, bool& hasKwtId) {
    KAccountSyncState state;
    RegionRead read = RegionRead::NotRead;
    const bool loaded = state.loadFromRegion(&read);
    const char* section = "syncRegion";
    const char* title = "account sync region";
    hasKwtId = false;
    if (!loaded) {
        Finding f = unreadRegion(section, title, read);
        f.text += QStringLiteral(
            ": every call is refused with \"InvalidKwtId\" until a page's syncData gives a kwtId");
        inspection.findings.push_back(f);
        return;
    }
    const auto values = state.currentValues();
    const QString& challenge = values.first;
    const QString& kwtId = values.second;
    hasKwtId = !kwtId.isEmpty();
    // A kwtId is an identifier pages present, not a secret; the challenge value is told by its
    // length only.
    Finding f =
        hasKwtId ? finding(section, title, "ok",
                           QStringLiteral("kwtId %1; the challenge value has %2 characters")
                               .arg(QString::fromUtf8(jsonText(kwtId)))
                               .arg(challenge.size()))
                 : finding(section, title, "no-kwtid",
                           QStringLiteral("the region gives no kwtId: every call is refused with "
                                          "\"InvalidKwtId\""));
    f.fields.insert(QStringLiteral("kwtId"), kwtId);
    f.fields.insert(QStringLiteral("challengeValueLength"), challenge.size());
    inspection.findings.push_back(f);
}

// The library's key-pair container as the engine sees it, watched: what its region read found,
// whether the engine replaced the region's public key, and why the engine's load failed (its last
// error when it turns to making a key pair, which the read-only container refuses).
class WatchedContainer : public orriscore::IStorageContainer {
public:
    ~WatchedContainer() override { orriscore::wipeBytes(m_privateKeyPem); }

    void watch(orriscore::KECDSACrypto* engine) { m_engine = engine; }

    bool isReadOnly() override {
        if (m_engine) {
            m_loadError = m_engine->lastError();
        }
        return m_container.isReadOnly();
    }
    bool importKeyPair(const QByteArray& publicKeyPem, const QByteArray& privateKeyPem) override {
        m_publicKeyReplaced = true;
        return m_container.importKeyPair(publicKeyPem, privateKeyPem);
    }
    bool exportKeyPair(QByteArray& publicKeyPem, QByteArray& privateKeyPem) override {
        const bool exported = m_container.exportKeyPair(publicKeyPem, privateKeyPem, &m_read);
        if (exported) {
            m_publicKeyGiven = !publicKeyPem.isEmpty();
            m_privateKeyPem = privateKeyPem;
        }
        return exported;
    }

    RegionRead regionRead() const { return m_read; }
    QString loadError() const { return m_loadError; }
    bool publicKeyGiven() const { return m_publicKeyGiven; }
    bool publicKeyReplaced() const { return m_publicKeyReplaced; }
    const QByteArray& privateKeyPem() const { return m_privateKeyPem; }

private:
    KJSStorageContainer m_container;
    orriscore::KECDSACrypto* m_engine = nullptr;
    RegionRead m_read = RegionRead::NotRead;
    QString m_loadError;
    bool m_publicKeyGiven = false;
    bool m_publicKeyReplaced = false;
    QByteArray m_privateKeyPem;
};

struct KeyDiagnosis {
    const char* status;
    QString text;
    QString curve;
};

// Why the engine refused a private key PEM it was given, as OpenSSL's general reader tells it. The
// engine's answer stands; this only names the cause for a person.
KeyDiagnosis diagnose(const QByteArray& pem, const QByteArray& passphrase) {
    // The armour and Base64 alone: a PEM that does not get this far is damaged.
    orriscore::BioPtr bio(BIO_new_mem_buf(pem.constData(), -1));
    orriscore::PemBlock block;
    if (!bio || PEM_read_bio(bio.get(), &block.name, &block.header, &block.der, &block.size) != 1) {
        return {"unreadable",
                QStringLiteral("the private key PEM is damaged (its armour or Base64 body does "
                               "not read)"),
                QString()};
    }
    if (!orriscore::pemBlockEncryptionAccepted(block)) {
        return {"refused-cipher",
                QStringLiteral("the private key is encrypted with a cipher or a key derivation "
                               "the library refuses"),
                QString()};
    }
    const bool encrypted = QByteArray(block.header).contains("ENCRYPTED") ||
                           std::strcmp(block.name, PEM_STRING_PKCS8) == 0;
    block.reset();
    orriscore::BioPtr again(BIO_new_mem_buf(pem.constData(), -1));
    const orriscore::EvpPkeyPtr key(
        again ? PEM_read_bio_PrivateKey(again.get(), nullptr, orriscore::passphraseCallback,
                                        const_cast<QByteArray*>(&passphrase))
              : nullptr);
    if (!key) {
        return encrypted
                   ? KeyDiagnosis{"does-not-decrypt",
                                  QStringLiteral("the private key does not decrypt under this "
                                                 "build's key passphrase (encrypted under another "
                                                 "passphrase, or another deployment's)"),
                                  QString()}
                   : KeyDiagnosis{"unreadable",
                                  QStringLiteral("the private key PEM holds no private key "
                                                 "OpenSSL can read"),
                                  QString()};
    }
    if (EVP_PKEY_base_id(key.get()) != EVP_PKEY_EC) {
        return {"not-ec", QStringLiteral("the private key is not an EC key"), QString()};
    }
    const EC_KEY* ec = EVP_PKEY_get0_EC_KEY(key.get());
    const EC_GROUP* group = ec ? EC_KEY_get0_group(ec) : nullptr;
    const int nid = group ? EC_GROUP_get_curve_name(group) : NID_undef;
    const QString curve =
        nid == NID_undef ? QStringLiteral("unnamed") : QString::fromLatin1(OBJ_nid2sn(nid));
    if (nid != orriscore::p256::kCurveNid) {
        return {
            "other-curve",
            QStringLiteral("the private key is on the curve %1, not P-256 (prime256v1)").arg(curve),
            curve};
    }
    if (!orriscore::isUsableP256KeyPair(ec)) {
        return {"point-mismatch",
                QStringLiteral("the public point inside the private key PEM is not the private "
                               "key's own (or its private scalar is out of range)"),
                curve};
    }
    return {"refused", QStringLiteral("the library refuses this private key"), curve};
}

// A fixed text the engine signs and checks, to show the pair works end to end.
const char kProbeText[] = "orris-inspect";

void inspectKeyPair(Inspection& inspection, bool& signs) {
    signs = false;
    WatchedContainer container;
    orriscore::KECDSACrypto engine;
    container.watch(&engine);
    QByteArray passphrase = orriscore::keyPassphrase();
    const bool ready = engine.init(&container, passphrase);

    if (container.regionRead() == RegionRead::Data) {
        const char* what = container.privateKeyPem().isEmpty()
                               ? "the region gives an object without a private key"
                           : container.publicKeyGiven()
                               ? "the region gives a key pair"
                               : "the region gives a private key without a public one (the library "
                                 "derives it)";
        inspection.findings.push_back(
            finding("keyPairRegion", "key-pair region", "ok", QString::fromLatin1(what)));
    } else {
        inspection.findings.push_back(
            unreadRegion("keyPairRegion", "key-pair region", container.regionRead()));
    }

    const char* section = "privateKey";
    const char* title = "private key";
    QByteArray signature;
    if (ready && engine.sign(kProbeText, signature) && engine.verify(kProbeText, signature)) {
        signs = true;
        // RFC 7638: SHA-256 over the JWK's required members, crv, kty, x and y, in that order and
        // without white space, which is the engine's compact JWK as it stands.
        const QByteArray thumbprint =
            QCryptographicHash::hash(QByteArray::fromBase64(engine.getJwkPublicKey(), kBase64Url),
                                     QCryptographicHash::Sha256)
                .toBase64(kBase64Url);
        const QString publicKey =
            container.publicKeyReplaced() ? QStringLiteral("replaced") : QStringLiteral("matches");
        Finding f = finding(
            section, title, "usable",
            QStringLiteral("P-256, decrypts under this build's key passphrase and signs; %1; "
                           "JWK thumbprint (RFC 7638, SHA-256) %2")
                .arg(container.publicKeyReplaced()
                         ? QStringLiteral("the region's public key is not this key's, so the "
                                          "library uses the key's own")
                         : QStringLiteral("the region's public key matches"))
                .arg(QString::fromLatin1(thumbprint)));
        f.fields.insert(QStringLiteral("curve"), QStringLiteral("P-256"));
        f.fields.insert(QStringLiteral("publicKey"), publicKey);
        f.fields.insert(QStringLiteral("jwkThumbprint"), QString::fromLatin1(thumbprint));
        inspection.findings.push_back(f);
    } else if (ready) {
        inspection.findings.push_back(
            finding(section, title, "cannot-sign",
                    QStringLiteral("the key pair loads, but the engine does not sign with it")));
    } else if (container.regionRead() != RegionRead::Data) {
        inspection.findings.push_back(finding(
            section, title, "not-reachable",
            QStringLiteral("the host gives no key pair: the library would use one a page passed "
                           "with syncData, which lives in the renderer and cannot be seen from "
                           "here; without it, an empty JWK and \"SignFailed\"")));
    } else if (container.privateKeyPem().isEmpty()) {
        inspection.findings.push_back(
            finding(section, title, "no-private-key",
                    QStringLiteral("the key-pair region has no \"priv\" entry (or an empty "
                                   "one): an empty JWK and \"SignFailed\"")));
    } else if (container.loadError() == QLatin1String("convert privkey failed")) {
        const KeyDiagnosis why = diagnose(container.privateKeyPem(), passphrase);
        Finding f = finding(section, title, why.status,
                            why.text + QStringLiteral(": an empty JWK and \"SignFailed\""));
        if (!why.curve.isEmpty()) {
            f.fields.insert(QStringLiteral("curve"), why.curve);
        }
        inspection.findings.push_back(f);
    } else {
        inspection.findings.push_back(
            finding(section, title, "refused",
                    QStringLiteral("the engine refuses the key pair (\"%1\"): an empty JWK and "
                                   "\"SignFailed\"")
                        .arg(container.loadError())));
    }
    orriscore::wipeBytes(passphrase);
}

}  // namespace

Inspection inspect() {
    Inspection inspection;
    bool on = false;
    bool hasKwtId = false;
    bool signs = false;
    inspectSwitch(inspection, on);
    inspectSync(inspection, hasKwtId);
    inspectKeyPair(inspection, signs);
    inspection.wouldSign = on && hasKwtId && signs;
    return inspection;
}

QByteArray plainReport(const Inspection& inspection) {
    QByteArray out;
    for (const Finding& f : inspection.findings) {
        out += f.title.leftJustified(20).toUtf8() + ' ' + f.status.leftJustified(21).toUtf8() +
               ' ' + f.text.toUtf8() + '\n';
    }
    out += inspection.wouldSign ? "verdict: the library would sign (exit status 0)\n"
                                : "verdict: the library would not sign (exit status 1)\n";
    return out;
}

QByteArray jsonReport(const Inspection& inspection) {
    QJsonObject report;
    for (const Finding& f : inspection.findings) {
        QJsonObject section = f.fields;
        section.insert(QStringLiteral("status"), f.status);
        section.insert(QStringLiteral("text"), f.text);
        report.insert(f.section, section);
    }
    report.insert(QStringLiteral("wouldSign"), inspection.wouldSign);
    return QJsonDocument(report).toJson(QJsonDocument::Indented);
}

}  // namespace orrishost
