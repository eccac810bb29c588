#pragma once

#include <ostream>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace orristest {

// The texts that must never reach a page, each under a name for the report, and a scanner that
// looks for them in what a page got. Every secret is added with the forms it could leak in.
class SecretSet {
public:
    // The value as it stands.
    void add(const QString& name, const QByteArray& value);
    // The value's hex (both cases), Base64 (with and without "=") and Base64url forms, and the
    // value itself when it is text.
    void addEncoded(const QString& name, const QByteArray& value, bool asText = true);

    // The five deployment values, in their encodings.
    void addDeploymentValues();

    // A PEM text, and each of its base64 body lines long enough to mean something; with a secret
    // part, only the lines that encode bytes of it (the rest of the body may be public).
    void addPem(const QString& name, const QByteArray& pem, const QByteArray& secretPart = {});

    // A private key: its encrypted PEM (as the region carries it) and everything derived from it:
    // the private scalar d (hex, Base64, Base64url) and the key's unencrypted PEM forms
    // (traditional and PKCS#8). False when the PEM does not open under the passphrase.
    bool addPrivateKey(const QString& name, const QByteArray& encryptedPem,
                       const QByteArray& passphrase);

    int size() const { return m_secrets.size(); }
    // Each secret as "name: value" (for the scanner's own check).
    QList<QPair<QString, QByteArray>> entries() const { return m_secrets; }

    // Every (secret name, text index) pair where a secret occurs in a text; empty when none does.
    QStringList findIn(const QStringList& texts) const;

private:
    QList<QPair<QString, QByteArray>> m_secrets;
};

}  // namespace orristest

// Readable Qt texts in test failures.
inline void PrintTo(const QString& text, std::ostream* out) { *out << text.toStdString(); }
inline void PrintTo(const QStringList& texts, std::ostream* out) {
    *out << "{" << texts.join(QStringLiteral(", ")).toStdString() << "}";
}
