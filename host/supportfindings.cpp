#include "host/supportfindings.h"

#include <cstring>
#include <string>

#ifdef _WIN32
#include <windows.h>
#include <winternl.h>
#endif

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QVariant>

#include "common/sslptr.h"
#include "common/wipebytes.h"
#include "crypto/curve.h"
#include "crypto/kecdsacrypto.h"
#include "crypto/keyfile.h"
#include "crypto/pemblock.h"
#include "crypto/pemcipher.h"
#include "entry/activationgate.h"
#include "host/deploymentfingerprint.h"
#include "sharedstate/accountsyncstate.h"
#include "sharedstate/deploymentvalues.h"
#include "sharedstate/encryptedmemory.h"
#include "sharedstate/regionlock.h"
#include "sharedstate/regiontable.h"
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

// What the temporary folder (Linux) or the session's named objects (Windows) show of regions
// that are not this build's: the traces a host built with other deployment values leaves.
bool anotherDeploymentsRegionsSeen();

// A read that gave no data: its status word and what it means, naming the region by its title.
// An absent region beside another build's regions points at a deployment mismatch, which the
// region's name (also its cipher key) can never show as "does-not-decrypt".
Finding unreadRegion(const char* section, const char* title, RegionRead read,
                     bool otherDeployment) {
    const QString which = QString::fromLatin1(title);
    switch (read) {
        case RegionRead::Absent:
            if (otherDeployment) {
                return finding(section, title, "other-deployment",
                               QStringLiteral("no %1 of this build exists, but regions of another "
                                              "build are open: a host built with other deployment "
                                              "values seems to be running (compare its deployment "
                                              "fingerprint with this one)")
                                   .arg(which));
            }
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

// Characters a terminal acts on beyond the C0 controls JSON escapes: the C1 controls (U+009B
// starts a control sequence on many terminals) and the bidirectional controls, which reorder what
// follows them on the line.
bool isControlToEscape(ushort unit) {
    return (unit >= 0x80 && unit <= 0x9F) || unit == 0x200E || unit == 0x200F ||
           (unit >= 0x202A && unit <= 0x202E) || (unit >= 0x2066 && unit <= 0x2069);
}

// A value as JSON text: strings quoted, control characters escaped (C0 by JSON, C1 and
// bidirectional ones here, in JSON's \u form).
QByteArray jsonText(const QVariant& value) {
    const QByteArray element =
        QJsonDocument(QJsonArray{QJsonValue::fromVariant(value)}).toJson(QJsonDocument::Compact);
    const QString text = QString::fromUtf8(element.mid(1, element.size() - 2));
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        if (isControlToEscape(c.unicode())) {
            escaped += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        } else {
            escaped += c;
        }
    }
    return escaped.toUtf8();
}

// A switch value as JSON text, or its length when it is long.
QString shownValue(const QVariant& value) {
    const QByteArray text = jsonText(value);
    if (text.size() > kLongestShownValue) {
        return QStringLiteral("a value of %1 bytes").arg(text.size());
    }
    return QString::fromUtf8(text);
}

// A region read takes milliseconds unless it waited for the region's lock, which the library
// waits for up to its bound and then reads without. A read that took longer says so.
constexpr qint64 kNoticeableWaitMs = 1000;

void noteLockWait(Finding& f, qint64 elapsedMs) {
    if (elapsedMs < kNoticeableWaitMs) {
        return;
    }
    const QString seconds = QString::number(static_cast<double>(elapsedMs) / 1000.0, 'f', 1);
    const QString lock = elapsedMs >= orriscore::kRegionLockWaitMs
                             ? QStringLiteral(
                                   "which stayed taken: the host holds it, or a host "
                                   "that ended mid-write left it taken; the library "
                                   "then reads without it")
                             : QStringLiteral("which the host held");
    f.text +=
        QStringLiteral(" (the read waited %1 s for the region's lock, %2)").arg(seconds, lock);
    f.fields.insert(QStringLiteral("lockWaitMs"), elapsedMs);
}

void inspectSwitch(Inspection& inspection, bool otherDeployment, bool& on) {
    QElapsedTimer timer;
    timer.start();
    const orriscore::SwitchDecision decision = orriscore::decideSecureLoginSwitch();
    const qint64 elapsedMs = timer.elapsed();
    const char* region = "settingsRegion";
    const char* regionTitle = "settings region";
    if (decision.regionDecides) {
        const QString value = shownValue(decision.regionValue);
        Finding f = finding(region, regionTitle, decision.enabled ? "on" : "off",
                            QStringLiteral("SecureLogin is %1: the region decides, the settings "
                                           "store is not consulted")
                                .arg(value));
        f.fields.insert(QStringLiteral("value"), value);
        noteLockWait(f, elapsedMs);
        inspection.findings.push_back(f);
    } else if (decision.settingsRegion == RegionRead::Data) {
        Finding f = finding(region, regionTitle, "no-entry",
                            QStringLiteral("the settings region has no SecureLogin entry (the "
                                           "name counts letter case): the settings store decides"));
        noteLockWait(f, elapsedMs);
        inspection.findings.push_back(f);
    } else {
        Finding f = unreadRegion(region, regionTitle, decision.settingsRegion, otherDeployment);
        f.text += QStringLiteral(": the settings store decides");
        noteLockWait(f, elapsedMs);
        inspection.findings.push_back(f);
    }

    const char* store = "settingsStore";
    const char* storeTitle = "settings store";
    if (decision.regionDecides) {
        inspection.findings.push_back(finding(store, storeTitle, "not-consulted",
                                              QStringLiteral("the settings region decided")));
    } else if (!decision.storeRefusal.isEmpty()) {
        inspection.findings.push_back(
            finding(store, storeTitle, "refused", decision.storeRefusal + QStringLiteral(": off")));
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

void inspectSync(Inspection& inspection, bool otherDeployment, bool& hasKwtId) {
    KAccountSyncState state;
    RegionRead read = RegionRead::NotRead;
    QElapsedTimer timer;
    timer.start();
    const bool loaded = state.loadFromRegion(&read);
    const qint64 elapsedMs = timer.elapsed();
    const char* section = "syncRegion";
    const char* title = "account sync region";
    hasKwtId = false;
    if (!loaded) {
        Finding f = unreadRegion(section, title, read, otherDeployment);
        f.text += QStringLiteral(
            ": every call is refused with \"InvalidKwtId\" until a page's syncData gives a kwtId");
        noteLockWait(f, elapsedMs);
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
                           QStringLiteral("kwtId %1; the challenge value has %2")
                               .arg(QString::fromUtf8(jsonText(kwtId)),
                                    challenge.size() == 1
                                        ? QStringLiteral("1 character")
                                        : QStringLiteral("%1 characters").arg(challenge.size())))
                 : finding(section, title, "no-kwtid",
                           QStringLiteral("the region gives no kwtId: every call is refused with "
                                          "\"InvalidKwtId\""));
    f.fields.insert(QStringLiteral("kwtId"), kwtId);
    f.fields.insert(QStringLiteral("challengeValueLength"), challenge.size());
    noteLockWait(f, elapsedMs);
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
        QElapsedTimer timer;
        timer.start();
        const bool exported = m_container.exportKeyPair(publicKeyPem, privateKeyPem, &m_read);
        m_readMs = timer.elapsed();
        if (exported) {
            m_publicKeyGiven = !publicKeyPem.isEmpty();
            m_privateKeyPem = privateKeyPem;
        }
        return exported;
    }

    RegionRead regionRead() const { return m_read; }
    qint64 readMs() const { return m_readMs; }
    QString loadError() const { return m_loadError; }
    bool publicKeyGiven() const { return m_publicKeyGiven; }
    bool publicKeyReplaced() const { return m_publicKeyReplaced; }
    const QByteArray& privateKeyPem() const { return m_privateKeyPem; }

private:
    KJSStorageContainer m_container;
    orriscore::KECDSACrypto* m_engine = nullptr;
    RegionRead m_read = RegionRead::NotRead;
    qint64 m_readMs = 0;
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

// Whether a private key block, as read, is encrypted: a DEK-Info header or PKCS#8's sealed form.
bool isEncrypted(const orriscore::PemBlock& block) {
    return (block.header && std::strstr(block.header, "ENCRYPTED") != nullptr) ||
           std::strcmp(block.name, PEM_STRING_PKCS8) == 0;
}

// Why the engine refused a private key PEM it was given, as OpenSSL's general reader tells it. The
// engine's answer stands; this only names the cause for a person. It judges the block the
// library's reader takes, under the library's bounds on key derivation, so a text that the library
// refuses at once (another block before the key, a key asking for endless work) is never handed
// whole to a reader without them.
KeyDiagnosis diagnose(const QByteArray& pem, const QByteArray& passphrase) {
    orriscore::PemBlock block;
    if (!orriscore::readPrivateKeyBlock(pem, block)) {
        return {"unreadable",
                QStringLiteral("the private key PEM is damaged (its armour or Base64 body does "
                               "not read, or it holds no private key block)"),
                QString()};
    }
    if (!orriscore::pemBlockEncryptionAccepted(block)) {
        return {"refused-cipher",
                QStringLiteral("the private key is encrypted with a cipher or a key derivation "
                               "the library refuses"),
                QString()};
    }
    const bool encrypted = isEncrypted(block);
    // That block alone, armoured again in memory OpenSSL wipes when it frees it.
    orriscore::BioPtr one(BIO_new(BIO_s_secmem()));
    const bool written =
        one && PEM_write_bio(one.get(), block.name, block.header, block.der, block.size) > 0;
    block.reset();
    const orriscore::EvpPkeyPtr key(
        written ? PEM_read_bio_PrivateKey(one.get(), nullptr, orriscore::passphraseCallback,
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
    if (nid != orriscore::kSigningCurve.nid) {
        return {"other-curve",
                QStringLiteral("the private key is on the curve %1, not %2")
                    .arg(curve, QLatin1String(orriscore::kSigningCurve.displayName)),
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

void inspectKeyPair(Inspection& inspection, bool otherDeployment, bool& signs) {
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
        Finding f = finding("keyPairRegion", "key-pair region", "ok", QString::fromLatin1(what));
        noteLockWait(f, container.readMs());
        inspection.findings.push_back(f);
    } else {
        Finding f = unreadRegion("keyPairRegion", "key-pair region", container.regionRead(),
                                 otherDeployment);
        noteLockWait(f, container.readMs());
        inspection.findings.push_back(f);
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
        orriscore::PemBlock block;
        const bool encrypted =
            orriscore::readPrivateKeyBlock(container.privateKeyPem(), block) && isEncrypted(block);
        block.reset();
        Finding f = finding(
            section, title, "usable",
            QStringLiteral("%1, %2 and signs; %3; JWK thumbprint (RFC 7638, SHA-256) %4")
                .arg(QLatin1String(orriscore::kSigningCurve.jwkCurve))
                .arg(encrypted ? QStringLiteral("decrypts under this build's key passphrase")
                               : QStringLiteral("not encrypted (the kit encrypts it under the "
                                                "deployment's key passphrase)"))
                .arg(container.publicKeyReplaced()
                         ? QStringLiteral("the region's public key is not this key's, so the "
                                          "library uses the key's own")
                         : QStringLiteral("the region's public key matches"))
                .arg(QString::fromLatin1(thumbprint)));
        f.fields.insert(QStringLiteral("curve"), QLatin1String(orriscore::kSigningCurve.jwkCurve));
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

// Qt names a region's platform objects by a prefix, the letters of its name and the SHA-1 of the
// name in hex (QSharedMemory's platform-safe key); the digest tells one name's objects from
// another's without the name.
const char kQtRegionPrefix[] = "qipc_sharedmemory_";
constexpr int kQtKeyDigestLength = 40;

QSet<QString> ownRegionDigests() {
    QSet<QString> digests;
    for (const orriscore::RegionRow& row : orriscore::kRegionRows) {
        QByteArray name = row.name();
        digests.insert(
            QString::fromLatin1(QCryptographicHash::hash(name, QCryptographicHash::Sha1).toHex()));
        orriscore::wipeBytes(name);
    }
    return digests;
}

// A Qt region object's name that is not one of this build's three.
bool isOtherRegionName(const QString& objectName, const QSet<QString>& own) {
    const QString prefix = QString::fromLatin1(kQtRegionPrefix);
    return objectName.startsWith(prefix) &&
           objectName.size() >= prefix.size() + kQtKeyDigestLength &&
           !own.contains(objectName.right(kQtKeyDigestLength));
}

#ifdef _WIN32

// The session's named objects, listed through the object manager (Win32 has no call for it): a
// file mapping that Qt made for a region of another name.
struct ObjectDirectoryEntry {
    UNICODE_STRING name;
    UNICODE_STRING typeName;
};
using NtOpenDirectoryObjectFn = LONG(NTAPI*)(HANDLE*, ACCESS_MASK, OBJECT_ATTRIBUTES*);
using NtQueryDirectoryObjectFn = LONG(NTAPI*)(HANDLE, void*, ULONG, BOOLEAN, BOOLEAN, ULONG*,
                                              ULONG*);
constexpr ACCESS_MASK kDirectoryQuery = 0x0001;

QString fromUnicodeString(const UNICODE_STRING& text) {
    return QString::fromWCharArray(text.Buffer, text.Length / sizeof(wchar_t));
}

bool anotherDeploymentsRegionsSeen() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const auto open = ntdll ? reinterpret_cast<NtOpenDirectoryObjectFn>(reinterpret_cast<void*>(
                                  GetProcAddress(ntdll, "NtOpenDirectoryObject")))
                            : nullptr;
    const auto query = ntdll ? reinterpret_cast<NtQueryDirectoryObjectFn>(reinterpret_cast<void*>(
                                   GetProcAddress(ntdll, "NtQueryDirectoryObject")))
                             : nullptr;
    DWORD session = 0;
    if (!open || !query || !ProcessIdToSessionId(GetCurrentProcessId(), &session)) {
        return false;
    }
    std::wstring path = L"\\Sessions\\" + std::to_wstring(session) + L"\\BaseNamedObjects";
    UNICODE_STRING name;
    name.Buffer = &path[0];
    name.Length = static_cast<USHORT>(path.size() * sizeof(wchar_t));
    name.MaximumLength = name.Length;
    OBJECT_ATTRIBUTES attributes = {};
    attributes.Length = sizeof attributes;
    attributes.ObjectName = &name;
    HANDLE directory = nullptr;
    if (open(&directory, kDirectoryQuery, &attributes) < 0) {
        return false;
    }
    const QSet<QString> own = ownRegionDigests();
    bool seen = false;
    alignas(ObjectDirectoryEntry) unsigned char buffer[4096];
    ULONG context = 0;
    bool first = true;
    while (!seen) {
        ULONG returned = 0;
        // One entry at a time: the entry's strings follow it in the buffer.
        if (query(directory, buffer, sizeof buffer, TRUE, first ? TRUE : FALSE, &context,
                  &returned) < 0) {
            break;
        }
        first = false;
        const auto* entry = reinterpret_cast<const ObjectDirectoryEntry*>(buffer);
        seen = fromUnicodeString(entry->typeName) == QLatin1String("Section") &&
               isOtherRegionName(fromUnicodeString(entry->name), own);
    }
    CloseHandle(directory);
    return seen;
}

#else

// Qt's key files in the temporary folder (QDir::tempPath, which follows TMPDIR): one of this
// user's whose System V segment exists, for a name that is not this build's.
bool anotherDeploymentsRegionsSeen() {
    const QSet<QString> own = ownRegionDigests();
    const QDir folder(QDir::tempPath());
    const QStringList names =
        folder.entryList({QString::fromLatin1(kQtRegionPrefix) + QLatin1Char('*')},
                         QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        if (!isOtherRegionName(name, own)) {
            continue;
        }
        // On Unix a region's native key is its key file's path.
        if (orriscore::inspectRegion(folder.filePath(name)).owner == orriscore::RegionOwner::Own) {
            return true;
        }
    }
    return false;
}

#endif

}  // namespace

Inspection inspect() {
    Inspection inspection;
    bool on = false;
    bool hasKwtId = false;
    bool signs = false;
    inspection.deploymentFingerprint = QString::fromLatin1(deploymentFingerprint());
    // Looked for before the reads, which make this build's regions for their instant.
    const bool otherDeployment = anotherDeploymentsRegionsSeen();
    inspectSwitch(inspection, otherDeployment, on);
    inspectSync(inspection, otherDeployment, hasKwtId);
    inspectKeyPair(inspection, otherDeployment, signs);
    inspection.wouldSign = on && hasKwtId && signs;
    return inspection;
}

QByteArray plainReport(const Inspection& inspection) {
    const QByteArray fingerprint = inspection.deploymentFingerprint.toLatin1();
    QByteArray out =
        "deployment fingerprint " + fingerprintForDisplay(fingerprint) +
        (fingerprint.isEmpty()
             ? "\n"
             : " (this build's; the host's and orris-region's --version print theirs)\n");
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
    // null, not an empty text, when it could not be computed.
    report.insert(QStringLiteral("deploymentFingerprint"),
                  inspection.deploymentFingerprint.isEmpty()
                      ? QJsonValue(QJsonValue::Null)
                      : QJsonValue(inspection.deploymentFingerprint));
    report.insert(QStringLiteral("wouldSign"), inspection.wouldSign);
    return QJsonDocument(report).toJson(QJsonDocument::Indented);
}

}  // namespace orrishost
