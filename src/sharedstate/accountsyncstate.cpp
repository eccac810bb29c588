#include "sharedstate/accountsyncstate.h"

#include <atomic>

#include <QReadLocker>
#include <QVariant>
#include <QWriteLocker>

#include "common/wipebytes.h"
#include "sharedstate/deploymentvalues.h"
#include "sharedstate/regionformat.h"
#include "sharedstate/regiontable.h"

KAccountSyncState::KAccountSyncState() : m_lock(QReadWriteLock::NonRecursive) {}

bool KAccountSyncState::isCurrentKwtId(const QString& kwtid) {
    if (holdsKwtId(kwtid)) {
        return true;
    }
    loadFromRegion();
    return holdsKwtId(kwtid);
}

bool KAccountSyncState::holdsKwtId(const QString& kwtid) const {
    QReadLocker locker(&m_lock);
    return kwtid == m_kwtId;
}

std::pair<QString, QString> KAccountSyncState::currentValues() const {
    QReadLocker locker(&m_lock);
    return {m_challengeValue, m_kwtId};
}

bool KAccountSyncState::updateFromParams(const QVariantMap& params) {
    // The value is also the sync region's cipher key: wiped once it is the parameter key's text.
    QByteArray value = orriscore::syncRegionValue();
    const QString key = QString::fromUtf8(value);
    orriscore::wipeBytes(value);
    const QVariantMap entry = params.value(key).toMap();
    // A missing entry, or one that is not a map, also converts to an empty map and leaves the
    // current pair untouched.
    if (entry.isEmpty()) {
        return false;
    }
    assignFromMap(entry);
    return true;
}

bool KAccountSyncState::loadFromRegion(orriscore::RegionRead* lastRead) {
    // No lock of this state is held here: the region read takes the region's own lock.
    const orriscore::RegionContent content = orriscore::readRegion(orriscore::Region::AccountSync);
    if (lastRead) {
        *lastRead = content.status;
    }
    if (!content.read) {
        return false;
    }
    assignFromMap(content.data);
    return true;
}

void KAccountSyncState::assignFromMap(const QVariantMap& map) {
    const QString challenge =
        map.value(orriscore::entryKey<orrisformat::kChallengeValueEntry>()).toString();
    const QString kwtId = map.value(orriscore::entryKey<orrisformat::kKwtIdEntry>()).toString();
    QWriteLocker locker(&m_lock);
    m_challengeValue = challenge;
    m_kwtId = kwtId;
}

namespace {
std::atomic<bool> g_processStateLoaded{false};
}

KAccountSyncState* accountSyncState() {
    static KAccountSyncState* const state = [] {
        static KAccountSyncState instance;
        instance.loadFromRegion();
        g_processStateLoaded.store(true);
        return &instance;
    }();
    return state;
}

bool isProcessKwtId(const QString& kwtid) {
    // A thread that comes while another makes the instance waits for that read, which ends after
    // this call began: as recent as a reload would be.
    const bool loadedBefore = g_processStateLoaded.load();
    KAccountSyncState* state = accountSyncState();
    return loadedBefore ? state->isCurrentKwtId(kwtid) : state->holdsKwtId(kwtid);
}
