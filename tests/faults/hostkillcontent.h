#pragma once

#include <QByteArray>

// What the killed-host test and its host probe agree on: one region size and key, and the content
// each host writes at each step, whose length changes from step to step, so that any mix of two
// contents (or of one and the zeros behind it) is told apart from every whole one.
namespace orrishostkill {

constexpr int kRegionSize = 64 * 1024;

// 36 bytes, as the deployment values are.
inline QByteArray cipherKey() { return QByteArrayLiteral("hostkill-region-cipher-key-012345678"); }

// Host h's content at step s.
inline QByteArray content(qint64 host, qint64 step) {
    const int padLength = static_cast<int>((host * 7919 + step * 977) % 40000) + 16;
    const char padChar = static_cast<char>('a' + (host + step) % 26);
    return "{\"host\":" + QByteArray::number(host) + ",\"step\":" + QByteArray::number(step) +
           ",\"pad\":\"" + QByteArray(padLength, padChar) + "\"}";
}

}  // namespace orrishostkill
