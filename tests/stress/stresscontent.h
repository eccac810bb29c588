#pragma once

#include <QByteArray>
#include <QString>

// What the cross-process stress writer and its reader agree on: one custom region and two complete
// contents of different lengths and padding, so that any mix of the two is told apart from both.
namespace orrisstress {

constexpr int kRegionSize = 64 * 1024;

inline QString regionName() { return QStringLiteral("orris-stress-region"); }

// 36 bytes, as the deployment values are.
inline QByteArray cipherKey() { return QByteArrayLiteral("stress-region-cipher-key-0123456789"); }

inline QByteArray contentA() {
    return "{\"challengeValue\":\"challenge-A\",\"kwtId\":\"kwt-A\",\"pad\":\"" +
           QByteArray(21000, 'a') + "\"}";
}

inline QByteArray contentB() {
    return "{\"challengeValue\":\"challenge-B-longer\",\"kwtId\":\"kwt-B\",\"pad\":\"" +
           QByteArray(43007, 'b') + "\",\"tail\":[1,2,3]}";
}

}  // namespace orrisstress
