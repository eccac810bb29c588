/*
 * Keeps one Node child process and talks to it in lines of JSON over its stdin and stdout. Start
 * launches the program and sends a set-up line with the key as a JWK and the inputs; only after a
 * "ready" answer does the caller get an object. From then on each run writes one request line and
 * blocks until one answer line comes back, so requests and answers pair up purely by order.
 * Closing the child's stdin ends the conversation.
 */
#include "nodepeers.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <QJsonDocument>
#include <QJsonObject>

#include "common/sslptr.h"

namespace orrisbench {
namespace {

constexpr int kAnswerTimeoutMs = 60000;

// Pads to the full 32 bytes, so a value with leading zero bytes keeps its fixed width: 32 bytes
// give 43 characters once the one "=" is dropped. A null value, or one wider than 32 bytes, gives
// an empty string.
QString base64Url(const BIGNUM* value) {
    unsigned char bytes[32];
    if (!value || BN_bn2binpad(value, bytes, sizeof bytes) != sizeof bytes) return {};
    const QByteArray text =
        QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    OPENSSL_cleanse(bytes, sizeof bytes);
    return QString::fromLatin1(text);
}

// The key pair as a private JWK {kty, crv, x, y, d}; empty when a part is missing.
QJsonObject privateJwk(EC_KEY* key) {
    // The group and point are borrowed from the key and must not be freed here. A null key leaves
    // both null and ends in the empty object.
    const EC_GROUP* group = key ? EC_KEY_get0_group(key) : nullptr;
    const EC_POINT* point = key ? EC_KEY_get0_public_key(key) : nullptr;
    orriscore::BignumPtr x(BN_new()), y(BN_new());
    orriscore::BnCtxPtr ctx(BN_CTX_new());
    if (!group || !point || !x || !y || !ctx ||
        EC_POINT_get_affine_coordinates_GFp(group, point, x.get(), y.get(), ctx.get()) != 1) {
        return {};
    }
    const QString d = base64Url(EC_KEY_get0_private_key(key));
    if (d.isEmpty()) return {};
    return QJsonObject{{QStringLiteral("kty"), QStringLiteral("EC")},
                       {QStringLiteral("crv"), QStringLiteral("P-256")},
                       {QStringLiteral("x"), base64Url(x.get())},
                       {QStringLiteral("y"), base64Url(y.get())},
                       {QStringLiteral("d"), d}};
}

}  // namespace

std::unique_ptr<NodePeers> NodePeers::start(const QString& node, const QString& joseFolder,
                                            const Inputs& inputs, QString* error) {
    std::unique_ptr<NodePeers> peers(new NodePeers);
    QProcess& p = peers->m_process;
    // The child's stderr goes straight to ours, which leaves its stdout to the answer lines.
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(node, {QStringLiteral(ORRIS_SOURCE_DIR "/bench/peers/peers.mjs"), joseFolder});
    if (!p.waitForStarted(kAnswerTimeoutMs)) {
        *error = QStringLiteral("cannot start %1: %2").arg(node, p.errorString());
        return nullptr;
    }
    // From here on an early return destroys peers, whose destructor shuts down the child already
    // started.
    const QJsonObject jwk = privateJwk(inputs.key);
    if (jwk.isEmpty()) {
        *error = QStringLiteral("cannot write the key as a JWK");
        return nullptr;
    }
    QByteArray setUp =
        QJsonDocument(
            QJsonObject{{QStringLiteral("jwk"), jwk},
                        {QStringLiteral("popInputLength"), inputs.popInputLength},
                        {QStringLiteral("loginData"), QString::fromUtf8(inputs.loginData)},
                        {QStringLiteral("cv"), inputs.cv},
                        {QStringLiteral("uri"), inputs.uri}})
            .toJson(QJsonDocument::Compact) +
        '\n';
    p.write(setUp);
    OPENSSL_cleanse(setUp.data(), static_cast<size_t>(setUp.size()));
    // An empty or malformed answer parses to an empty object, so "ready" reads as false and the
    // start fails.
    const QJsonObject ready = QJsonDocument::fromJson(peers->answer()).object();
    if (!ready.value(QStringLiteral("ready")).toBool()) {
        *error = QStringLiteral("Node did not take the key: %1")
                     .arg(ready.value(QStringLiteral("error")).toString());
        return nullptr;
    }
    peers->m_versions = QStringLiteral("Node %1, jose %2")
                            .arg(ready.value(QStringLiteral("node")).toString(),
                                 ready.value(QStringLiteral("jose")).toString());
    return peers;
}

NodePeers::~NodePeers() {
    if (m_process.state() == QProcess::NotRunning) return;
    // EOF on its stdin ends the program.
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
}

// Lines already buffered are returned even if the child has since exited. The time-out covers each
// wait for more data, not the whole line, since a wake-up may bring only part of one.
QByteArray NodePeers::answer() {
    while (!m_process.canReadLine()) {
        if (m_process.state() != QProcess::Running || !m_process.waitForReadyRead(kAnswerTimeoutMs))
            return {};
    }
    return m_process.readLine();
}

NodePeers::Batch NodePeers::run(const char* op, int n) {
    Batch batch;
    m_process.write(QJsonDocument(QJsonObject{{QStringLiteral("op"), QString::fromLatin1(op)},
                                              {QStringLiteral("n"), n}})
                        .toJson(QJsonDocument::Compact) +
                    '\n');
    const QByteArray line = answer();
    const QJsonObject a = QJsonDocument::fromJson(line).object();
    // A batch counts as run only if "ns" is there; an empty line means time-out or exit.
    if (!a.contains(QStringLiteral("ns"))) {
        batch.error = line.isEmpty() ? QStringLiteral("Node did not answer")
                                     : a.value(QStringLiteral("error")).toString();
        return batch;
    }
    batch.ns = a.value(QStringLiteral("ns")).toDouble();
    batch.sample = a.value(QStringLiteral("sample")).toString();
    return batch;
}

}  // namespace orrisbench
