#include "keyreads.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <QByteArray>

#include "common/biobytes.h"
#include "crypto/keyfile.h"

namespace orrisbench {

namespace {

const QByteArray kPassphrase = QByteArrayLiteral("bench key-read passphrase");
// 16,000 lines of 18 bytes: 288,000 bytes.
constexpr int kBeginLines = 16000;

struct KeyTexts {
    QByteArray sound;
    QByteArray soundThenBeginLines;
    QByteArray beginLinesThenSound;
    QByteArray pbkdf2Billion;
    QByteArray scryptLargeP;
};

// An encrypted PKCS#8 block under the given scheme, its ciphertext 32 bytes of nothing: the
// scheme is what is measured, and the reader must refuse it before it derives anything.
QByteArray sealedUnder(X509_ALGOR* scheme) {
    std::unique_ptr<X509_ALGOR, orriscore::SslDeleter<X509_ALGOR_free>> held(scheme);
    std::unique_ptr<X509_SIG, orriscore::SslDeleter<X509_SIG_free>> sealed(X509_SIG_new());
    X509_ALGOR* algorithm = nullptr;
    ASN1_OCTET_STRING* ciphertext = nullptr;
    if (!scheme || !sealed || !scheme->parameter) return QByteArray();
    X509_SIG_getm(sealed.get(), &algorithm, &ciphertext);
    const unsigned char nothing[32] = {};
    ASN1_STRING* parameters = ASN1_STRING_dup(scheme->parameter->value.sequence);
    if (X509_ALGOR_set0(algorithm, OBJ_dup(scheme->algorithm), V_ASN1_SEQUENCE, parameters) != 1) {
        ASN1_STRING_free(parameters);
        return QByteArray();
    }
    orriscore::BioPtr bio(BIO_new(BIO_s_mem()));
    if (ASN1_OCTET_STRING_set(ciphertext, nothing, sizeof nothing) != 1 ||
        PEM_write_bio_PKCS8(bio.get(), sealed.get()) != 1) {
        return QByteArray();
    }
    return orriscore::memoryBioBytes(bio.get());
}

const KeyTexts& keyTexts() {
    static const KeyTexts texts = [] {
        KeyTexts t;
        orriscore::EcKeyPtr key = orriscore::generateP256Key();
        t.sound = orriscore::privateKeyPem(key.get(), kPassphrase);
        QByteArray lines;
        for (int i = 0; i < kBeginLines; ++i) lines += "-----BEGIN A-----\n";
        t.soundThenBeginLines = t.sound + lines;
        t.beginLinesThenSound = lines + t.sound;
        // 10^9 PBKDF2 iterations, and scrypt N=16384, r=8 with p=16000 (16 MiB each, minutes of
        // work): both within what OpenSSL itself would try.
        t.pbkdf2Billion = sealedUnder(PKCS5_pbe2_set_iv(EVP_aes_256_cbc(), 1000000000, nullptr, 0,
                                                        nullptr, NID_hmacWithSHA256));
        t.scryptLargeP = sealedUnder(
            PKCS5_pbe2_set_scrypt(EVP_aes_256_cbc(), nullptr, 0, nullptr, 16384, 8, 16000));
        return t;
    }();
    return texts;
}

// One read of the text; whether it gives a key must be as expected, or the row is an error.
void readKey(benchmark::State& state, QByteArray KeyTexts::*text, bool loads) {
    const QByteArray& pem = keyTexts().*text;
    if (pem.isEmpty()) {
        state.SkipWithError("the key text could not be made");
        return;
    }
    for (auto _ : state) {
        orriscore::EcKeyPtr key = orriscore::readPrivateKeyPem(pem, kPassphrase);
        if (static_cast<bool>(key) != loads) {
            state.SkipWithError(loads ? "the key did not load" : "the key was not refused");
            break;
        }
        benchmark::DoNotOptimize(key.get());
    }
}

}  // namespace

void registerKeyReadBenchmarks() {
    const auto row = [](const char* name, QByteArray KeyTexts::*text, bool loads) {
        benchmark::RegisterBenchmark(name, readKey, text, loads)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
    };
    row("key/read_sound_pem", &KeyTexts::sound, true);
    row("key/read_pem_then_288kb_of_begin_lines", &KeyTexts::soundThenBeginLines, true);
    row("key/refuse_288kb_of_begin_lines_then_pem", &KeyTexts::beginLinesThenSound, false);
    row("key/refuse_pbkdf2_1e9_iterations", &KeyTexts::pbkdf2Billion, false);
    row("key/refuse_scrypt_p_16000", &KeyTexts::scryptLargeP, false);
}

void addKeyReadRows(GoalTable& table, const std::function<double(const char*)>& median) {
    const double sound = median("key/read_sound_pem");
    table.figure("private key PEM read (AES-256-CBC, as the host writes it)", sound);
    // A page's text of some 288 KB: one pass over it, a few milliseconds at most.
    table.limit("  the key, then 288 KB of BEGIN lines",
                median("key/read_pem_then_288kb_of_begin_lines"), 5 * 1e6);
    table.limit("  288 KB of BEGIN lines, then the key (refused)",
                median("key/refuse_288kb_of_begin_lines_then_pem"), 5 * 1e6);
    // Refused before any derivation: no dearer than the sound key's read.
    table.limit("  PKCS#8 asking 10^9 PBKDF2 iterations (refused)",
                median("key/refuse_pbkdf2_1e9_iterations"), 1e6);
    table.limit("  PKCS#8 asking scrypt p=16000 (refused)", median("key/refuse_scrypt_p_16000"),
                1e6);
}

}  // namespace orrisbench
