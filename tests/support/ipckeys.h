#pragma once

#include <gtest/gtest.h>
#include <QString>
#include <QStringList>

namespace orristest {

// Qt 5 on Linux finds a region's System V segment and its lock semaphore by ftok() of two key files
// in TMPDIR (qipc_sharedmemory_* and qipc_systemsem_*). ftok keeps only the low 16 bits of the
// file's inode and the low 8 of its device, so the key files of two different regions in two
// different folders (another test process, another engineer's run, any System V user) can give one
// key: create() then fails with "already exists" and leaves its key file behind, or a lock is
// shared with a stranger.
//
// reserveRegionKeys makes both key files of each region name in TMPDIR before Qt does, as folders
// (Qt opens an existing key file as it is and cannot unlink a folder), on inodes whose keys no
// System V object uses and no other test process has claimed. The keys then stay this process's
// for its whole life, however often the region comes and goes. Claims are files in a folder shared
// by every test process of the user (claimsFolder()), each naming its owner by pid and start time
// (pids are reused soon); claims of dead owners are taken over. Returns false (and says why in
// *error) when no free keys were found or the claims folder cannot be trusted.
bool reserveRegionKeys(const QStringList& names, qint64 ownerPid, QString* error);

// The same, claiming in the folder claimsPath: made with mode 0700 when missing, and used only when
// it is a real folder (no link) of the running user with mode 0700. No file in it is reached
// through a link.
bool reserveRegionKeysIn(const QString& claimsPath, const QStringList& names, qint64 ownerPid,
                         QString* error);

// reserveRegionKeys for the deployment's regions (the region table's rows), which the library,
// orris-region and orris-host open by name.
bool reserveDeploymentRegionKeys(qint64 ownerPid, QString* error);

// The name, its keys reserved for this process (a fatal error when that fails).
QString reservedRegionName(const QString& name);

// A region name of its own (prefix + a UUID) whose keys are reserved for this process.
QString freshRegionName(const QString& prefix);

// The reserved keys for which the system still lists a segment or semaphore, as "0x... shm" /
// "0x... sem": what this process's regions left behind.
QStringList reservedKeysInUse();

// The running user's folder of claim files, /tmp/orristest-ipc-claims-UID.
QString claimsFolder();

// Drops this process's claims (at its end).
void releaseRegionKeys();

// The same for the claims made for another owner (a shell script's pid).
QStringList keysInUseOf(qint64 ownerPid);
void releaseClaimsOf(qint64 ownerPid);

// Reserves a test program's own fixed region names before its first test.
class ReservedRegions : public ::testing::Environment {
public:
    explicit ReservedRegions(QStringList names) : m_names(std::move(names)) {}
    void SetUp() override {
        for (const QString& name : m_names) {
            reservedRegionName(name);
        }
    }

private:
    QStringList m_names;
};

}  // namespace orristest
