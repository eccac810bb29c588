#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

namespace orristest {

// What one read of another process's memory found.
struct MemoryScan {
    qint64 bytesRead = 0;
    int mappingsRead = 0;
    // Mappings left out on purpose (kernel pages, sanitizer shadow), as their /proc/PID/maps lines.
    QStringList skipped;
    // Readable mappings that could not be read: a scan with any is incomplete.
    QStringList failed;
    // Occurrences of each pattern, by name.
    QMap<QString, int> counts;
};

// Reads every readable mapping of the process pid through /proc/PID/mem (the caller must be allowed
// to trace it: its parent, same user) and counts where each pattern occurs, overlapping matches
// included. The process should be idle while it is read.
MemoryScan scanProcessMemory(qint64 pid, const QList<QPair<QString, QByteArray>>& patterns);

// The UTF-16 (little-endian) form of Latin-1 bytes, as a QString holds them on this platform.
QByteArray utf16Of(const QByteArray& latin1);

}  // namespace orristest
