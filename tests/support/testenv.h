#pragma once

#include <QString>
#include <QVariant>

namespace orristest {

// Creates this process's private temporary folder and points TMPDIR (TMP and TEMP on Windows) and
// XDG_CONFIG_HOME into it. Child processes inherit it, so a test and the host tool it starts share
// one folder. On Linux that folder also isolates Qt's shared-memory keys and the settings store;
// on Windows region names and the registry are shared by every process of the user (of the Wine
// prefix), so tests there use fresh region names and clear the settings store key themselves
// (clearSettingsStore), and ctest runs the tests that need the fixed names one at a time.
void setUpProcessEnvironment();
void removeProcessEnvironment();

// The folder set up above.
QString processTempDir();

// Path of a program built into the build tree's bin folder, or next to the test (NAME.exe on
// Windows).
QString builtProgram(const QString& name);

// Removes the host settings store's group the library reads (organisation, application and
// everything below them), so a test starts and ends without a value there. On Linux that is the
// file in this process's own settings folder; on Windows the current user's registry key.
void clearSettingsStore();

// Sets the value the library's activation gate reads from the settings store; an invalid value
// removes it.
void setSettingsStoreValue(const QVariant& value);

// A settings store that Qt must not read. On Linux the store's file (QSettings' own fileName)
// replaced by a FIFO, by a link to one, or by a file holding the switch (true) beside another key
// of its section (Qt parses the whole section of a key it reads) whose value is a list nested
// depth levels deep, written as Qt writes one (@Variant, QDataStream 4.0, Qt's escapes). On
// Windows only Nested, in the switch's registry value itself (made stays false for the others).
// The store is cleared when this goes.
class UnreadableSettingsStore {
public:
    // Bytes: the same bytes as Nested, as a @ByteArray, which Qt does not parse further.
    enum Kind { Fifo, LinkToFifo, Nested, Bytes };
    UnreadableSettingsStore(Kind kind, int depth = 0);
    ~UnreadableSettingsStore();

    UnreadableSettingsStore(const UnreadableSettingsStore&) = delete;
    UnreadableSettingsStore& operator=(const UnreadableSettingsStore&) = delete;

    bool made = false;

private:
    QString m_file;
};

// The size the system maps for a region created with the given size: that size on Linux, whole
// pages on Windows (a 1024-byte region maps 4096 bytes there). QSharedMemory::size() reports it.
int mappedSize(int size);

}  // namespace orristest
