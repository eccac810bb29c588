#include "secrets/processmemory.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <QFile>

namespace orristest {
namespace {

// Read in pieces of this size; a pattern that spans two pieces is still found.
constexpr qint64 kPiece = 8 << 20;

// A readable mapping larger than this is a sanitizer's shadow or reserve (ASan maps terabytes of
// it, untouched): it holds shadow bytes, never a copy of program data, and reading it would take
// hours. Nothing a renderer allocates comes near it.
constexpr qint64 kLargestScannedMapping = qint64(64) << 30;

// Counts the matches of pattern in piece that end past `carried` (the bytes kept from the previous
// piece, whose matches were counted then).
int countIn(const QByteArray& piece, const QByteArray& pattern, int carried) {
    int count = 0;
    for (int at = piece.indexOf(pattern); at >= 0; at = piece.indexOf(pattern, at + 1)) {
        if (at + pattern.size() > carried) ++count;
    }
    return count;
}

}  // namespace

QByteArray utf16Of(const QByteArray& latin1) {
    QByteArray out;
    out.reserve(latin1.size() * 2);
    for (const char c : latin1) {
        out.append(c);
        out.append('\0');
    }
    return out;
}

MemoryScan scanProcessMemory(qint64 pid, const QList<QPair<QString, QByteArray>>& patterns) {
    MemoryScan scan;
    int longest = 1;
    for (const auto& pattern : patterns) {
        scan.counts[pattern.first] = 0;
        longest = std::max(longest, pattern.second.size());
    }
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    const int mem = ::open(QStringLiteral("/proc/%1/mem").arg(pid).toLocal8Bit().constData(),
                           O_RDONLY | O_CLOEXEC);
    if (!maps.open(QIODevice::ReadOnly) || mem < 0) {
        scan.failed << QStringLiteral("cannot open /proc/%1/maps or mem: %2")
                           .arg(pid)
                           .arg(QString::fromLocal8Bit(std::strerror(errno)));
        if (mem >= 0) ::close(mem);
        return scan;
    }
    // maps lines: "start-end perms offset dev inode [path]", addresses in hex.
    for (const QByteArray& raw : maps.readAll().split('\n')) {
        const QString line = QString::fromLocal8Bit(raw).trimmed();
        const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (fields.size() < 2 || !fields[1].startsWith(QLatin1Char('r'))) continue;
        const QStringList range = fields[0].split(QLatin1Char('-'));
        bool okStart = false;
        bool okEnd = false;
        const quint64 start = range.value(0).toULongLong(&okStart, 16);
        const quint64 end = range.value(1).toULongLong(&okEnd, 16);
        if (!okStart || !okEnd || end <= start) continue;
        const QString path = fields.size() > 5 ? fields[5] : QString();
        // The kernel's own pages (vDSO data, vsyscall) cannot be read through mem and hold no
        // process data.
        if (path == QLatin1String("[vvar]") || path == QLatin1String("[vvar_vclock]") ||
            path == QLatin1String("[vsyscall]") ||
            end - start > static_cast<quint64>(kLargestScannedMapping)) {
            scan.skipped << line;
            continue;
        }
        QByteArray carry;
        bool readAll = true;
        for (quint64 at = start; at < end;) {
            const qint64 want = static_cast<qint64>(std::min<quint64>(kPiece, end - at));
            QByteArray piece = carry;
            const int carried = piece.size();
            piece.resize(carried + static_cast<int>(want));
            const ssize_t got = ::pread64(mem, piece.data() + carried, static_cast<size_t>(want),
                                          static_cast<off64_t>(at));
            if (got <= 0) {
                readAll = false;
                break;
            }
            piece.resize(carried + static_cast<int>(got));
            for (const auto& pattern : patterns) {
                scan.counts[pattern.first] += countIn(piece, pattern.second, carried);
            }
            scan.bytesRead += got;
            at += static_cast<quint64>(got);
            carry = piece.right(longest - 1);
        }
        if (readAll) {
            ++scan.mappingsRead;
        } else {
            scan.failed << line;
        }
    }
    ::close(mem);
    return scan;
}

}  // namespace orristest
