#include "host/deploymentfingerprint.h"

#include <string>

#include <memory>

#include <openssl/err.h>
#include <openssl/evp.h>

#include "common/sslptr.h"
#include "common/wipebytes.h"
#include "sharedstate/deploymentvalues.h"

#ifndef ORRIS_VERSION
#error "ORRIS_VERSION names the project's version (host/CMakeLists.txt)"
#endif

namespace orrishost {
namespace {

constexpr int kDeploymentValueCount = 5;
// 48 bits: enough that two deployments almost never share one, too few to stand for the values.
constexpr int kFingerprintHexDigits = 12;

// Binds the digest to this use, so it is no SHA-256 of the values that another tool might print.
const char kTag[] = "orrisauth deployment fingerprint 1";

// The fingerprint of exactly five values; empty when an OpenSSL call fails.
QByteArray fingerprintOf(const QList<QByteArray>& values) {
    // OpenSSL's digest state, which holds bytes of the values, is wiped when it is freed.
    const std::unique_ptr<EVP_MD_CTX, orriscore::SslDeleter<EVP_MD_CTX_free>> hash(
        EVP_MD_CTX_new());
    if (!hash || EVP_DigestInit_ex(hash.get(), EVP_sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(hash.get(), kTag, sizeof kTag) != 1) {
        return QByteArray();
    }
    for (const QByteArray& value : values) {
        // Each value's length first, so that no two lists give the same bytes.
        const auto size = static_cast<quint32>(value.size());
        const unsigned char length[4] = {
            static_cast<unsigned char>(size >> 24), static_cast<unsigned char>(size >> 16),
            static_cast<unsigned char>(size >> 8), static_cast<unsigned char>(size)};
        if (EVP_DigestUpdate(hash.get(), length, sizeof length) != 1 ||
            EVP_DigestUpdate(hash.get(), value.constData(), static_cast<size_t>(value.size())) !=
                1) {
            return QByteArray();
        }
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestSize = 0;
    if (EVP_DigestFinal_ex(hash.get(), digest, &digestSize) != 1) {
        return QByteArray();
    }
    return QByteArray(reinterpret_cast<const char*>(digest), static_cast<int>(digestSize))
        .toHex()
        .left(kFingerprintHexDigits);
}

}  // namespace

QByteArray deploymentFingerprint(const QList<QByteArray>& values) {
    if (values.size() != kDeploymentValueCount) {
        return QByteArray();
    }
    const QByteArray fingerprint = fingerprintOf(values);
    // A failed call leaves its reason in OpenSSL's queue, where a later caller of this thread would
    // take it for its own.
    if (fingerprint.isEmpty()) ERR_clear_error();
    return fingerprint;
}

QByteArray deploymentFingerprint() {
    QList<QByteArray> values{orriscore::settingsRegionValue(), orriscore::syncRegionValue(),
                             orriscore::keyPairRegionName(), orriscore::keyPairCipherKey(),
                             orriscore::keyPassphrase()};
    const QByteArray fingerprint = deploymentFingerprint(values);
    for (QByteArray& value : values) {
        orriscore::wipeBytes(value);
    }
    return fingerprint;
}

QByteArray fingerprintForDisplay(const QByteArray& fingerprint) {
    return fingerprint.isEmpty()
               ? QByteArrayLiteral("unavailable: it could not be computed (an OpenSSL call failed)")
               : fingerprint;
}

std::string versionText(const char* program) {
    return std::string(program) + " " + ORRIS_VERSION + "\ndeployment fingerprint " +
           fingerprintForDisplay(deploymentFingerprint()).toStdString() + "\n";
}

}  // namespace orrishost
