#include "host/keypairgen.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include "crypto/keyfile.h"
#include "sharedstate/regionformat.h"

namespace orrishost {

bool generateKeyPair(const QByteArray& passphrase, QByteArray& publicPem, QByteArray& privatePem) {
    // The library's own writer, so that what the host stores is what the library reads back and
    // what its stale-public-key check derives.
    orriscore::EcKeyPtr key = orriscore::generateP256Key();
    const QByteArray pub = orriscore::publicKeyPem(key.get());
    const QByteArray priv = orriscore::privateKeyPem(key.get(), passphrase);
    if (pub.isEmpty() || priv.isEmpty()) {
        return false;
    }
    publicPem = pub;
    privatePem = priv;
    return true;
}

QByteArray keyPairJson(const QByteArray& publicPem, const QByteArray& privatePem) {
    QJsonObject object;
    object.insert(QLatin1String(orrisformat::kPublicKeyEntry), QString::fromUtf8(publicPem));
    object.insert(QLatin1String(orrisformat::kPrivateKeyEntry), QString::fromUtf8(privatePem));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray damagedPem(const QByteArray& pem) {
    QByteArray out = pem;
    // The body starts after the armour line, or after the blank line that ends the headers of an
    // encrypted PEM.
    int body = out.indexOf("-----BEGIN");
    if (body < 0) {
        return out;
    }
    body = out.indexOf('\n', body);
    if (body < 0) {
        return out;
    }
    ++body;
    const int headersEnd = out.indexOf("\n\n", body);
    if (out.mid(body).startsWith("Proc-Type:") && headersEnd >= 0) {
        body = headersEnd + 2;
    }
    const int lineEnd = out.indexOf('\n', body);
    const int end = lineEnd < 0 ? out.size() : lineEnd;
    for (int i = body; i < end && i < body + 8; ++i) {
        out[i] = '*';
    }
    return out;
}

}  // namespace orrishost
