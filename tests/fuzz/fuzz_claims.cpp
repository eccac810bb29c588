// The token claims written directly against Qt's compact writer: for any method, URI, challenge
// value and issue time the bytes must be the ones QJsonDocument gives for the same object, and the
// length counted beforehand (which decides whether a token may be made at all) must be theirs.
//
// Input: one byte choosing the issue time's kind and how text is read, the time's bytes, then three
// texts (method, URI, challenge value), each a length byte and that many code units: one byte each
// (so most inputs stay on the directly written path) or two bytes each (any UTF-16 unit, lone
// surrogates included).
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include "operations/popclaims.h"

namespace {

class Input {
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    unsigned byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    quint64 word(int bytes) {
        quint64 v = 0;
        for (int i = 0; i < bytes; ++i) {
            v |= quint64(byte()) << (8 * i);
        }
        return v;
    }
    QString text(bool wide) {
        const unsigned n = byte() % 64;
        QString s;
        for (unsigned i = 0; i < n; ++i) {
            s += QChar(static_cast<ushort>(wide ? word(2) : byte()));
        }
        return s;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

qint64 issuedAt(unsigned kind, Input& in) {
    switch (kind % 4) {
        case 0:
            return static_cast<qint64>(in.word(4));  // seconds as they come today
        case 1:
            return static_cast<qint64>(in.word(8));  // any 64-bit value
        case 2:
            // Around 2^53, where doubles stop holding every integer.
            return (qint64(1) << 53) + static_cast<int16_t>(in.word(2));
        default:
            return -static_cast<qint64>(in.word(2));
    }
}

void report(const char* what, const QByteArray& bytes) {
    std::fprintf(stderr, "%s (%d bytes): %s\n", what, int(bytes.size()), bytes.toHex().constData());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    const unsigned mode = in.byte();
    const qint64 iat = issuedAt(mode, in);
    const bool wide = (mode & 4) != 0;
    const QString method = in.text(wide);
    const QString uri = in.text(wide);
    const QString cv = in.text(wide);

    const QByteArray ours = orriscore::popTokenClaims(method, uri, cv, iat);
    const QByteArray qt = QJsonDocument(QJsonObject{{QStringLiteral("htm"), method},
                                                    {QStringLiteral("htu"), uri},
                                                    {QStringLiteral("cv"), cv},
                                                    {QStringLiteral("iat"), iat}})
                              .toJson(QJsonDocument::Compact);
    if (ours != qt) {
        report("claims written directly", ours);
        report("QJsonDocument compact   ", qt);
        __builtin_trap();
    }
    const qint64 counted = orriscore::popTokenClaimsSize(method, uri, cv, iat);
    if (counted != qt.size()) {
        std::fprintf(stderr, "claims counted as %lld bytes\n", static_cast<long long>(counted));
        report("QJsonDocument compact   ", qt);
        __builtin_trap();
    }
    return 0;
}
