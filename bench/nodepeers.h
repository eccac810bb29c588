#pragma once

#include <memory>

#include <openssl/ec.h>
#include <QByteArray>
#include <QProcess>
#include <QString>

namespace orrisbench {

// The JavaScript peers (bench/peers/peers.mjs) in a Node child process that lives for the whole
// run: Node's crypto.sign, WebCrypto's subtle.sign and jose's SignJWT with the host's key over the
// same inputs as the library's calls. Node times each batch itself, so the pipe between us is not
// in the figures.
class NodePeers {
public:
    struct Inputs {
        EC_KEY* key = nullptr;  // the host's key pair; its private half goes to Node as a JWK
        int popInputLength = 0;
        QByteArray loginData;
        QString cv;
        QString uri;
    };
    // node: the Node program; joseFolder: where `npm ci` installed bench/peers (its node_modules).
    // Null, with the reason in error, when Node does not start or cannot take the key.
    static std::unique_ptr<NodePeers> start(const QString& node, const QString& joseFolder,
                                            const Inputs& inputs, QString* error);
    ~NodePeers();

    NodePeers(const NodePeers&) = delete;
    NodePeers& operator=(const NodePeers&) = delete;

    struct Batch {
        double ns = 0;   // the n calls together
        QString sample;  // the last call's output: Base64url r || s, or the token
        QString error;   // empty when the batch ran
    };
    // Runs n calls of op ("cryptoSignPop", "cryptoSignLogin", "webCryptoSignPop", "joseSignJwt").
    Batch run(const char* op, int n);

    // "Node v20..., jose 6..."
    QString versions() const { return m_versions; }

private:
    NodePeers() = default;
    // One line of Node's answer parsed as a JSON object; empty on time-out or exit.
    QByteArray answer();

    QProcess m_process;
    QString m_versions;
};

}  // namespace orrisbench
