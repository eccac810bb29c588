#pragma once

#include <utility>

#include <QReadWriteLock>
#include <QString>
#include <QVariantMap>

#include "sharedstate/encryptedmemory.h"

// The process-wide kwtId and challenge value, shared by the host through the account sync region
// and replaceable by a page's syncData call.
class KAccountSyncState {
public:
    KAccountSyncState();

    KAccountSyncState(const KAccountSyncState&) = delete;
    KAccountSyncState& operator=(const KAccountSyncState&) = delete;

    // Whether kwtid is the current kwtId; a mismatch reloads the region once and compares again.
    bool isCurrentKwtId(const QString& kwtid);

    // Whether kwtid is the current kwtId, without reading the region.
    bool holdsKwtId(const QString& kwtid) const;

    // (challenge value, kwtId), copied together.
    std::pair<QString, QString> currentValues() const;

    // Takes new values from syncData's parameters; true when they carried a non-empty sync entry.
    bool updateFromParams(const QVariantMap& params);

    // Takes new values from the account sync region; true when the region yielded data. read, when
    // given, tells what the read found (for support tools).
    bool loadFromRegion(orriscore::RegionRead* read = nullptr);

    // Replaces both values from map, under one hold of the write lock.
    void assignFromMap(const QVariantMap& map);

private:
    mutable QReadWriteLock m_lock;
    QString m_challengeValue;
    QString m_kwtId;
};

// The process-wide instance, created and loaded from the region on first use.
KAccountSyncState* accountSyncState();

// isCurrentKwtId on the process-wide instance, for a page call. The call that finds the instance
// not yet made waits for its first region read, so a mismatch then reads no second time: a call
// waits for the region's lock once at most.
bool isProcessKwtId(const QString& kwtid);
