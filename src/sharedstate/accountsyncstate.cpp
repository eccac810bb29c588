#include "sharedstate/accountsyncstate.h"

#include <QReadLocker>
#include <QVariant>
#include <QWriteLocker>

#include "common/wipebytes.h"
#include "sharedstate/deploymentvalues.h"
#include "sharedstate/encryptedmemory.h"
#include "sharedstate/regionformat.h"

namespace {

const QString& challengeValueKey() {
    static const QString key = QString::fromUtf8(orrisformat::kChallengeValueEntry);
    return key;
}

const QString& kwtIdKey() {
    static const QString key = QString::fromUtf8(orrisformat::kKwtIdEntry);
    return key;
}

}  // namespace

KAccountSyncState::KAccountSyncState() : m_lock(QReadWriteLock::NonRecursive) {}

bool KAccountSyncState::isCurrentKwtId(const QString& kwtid) {
    {
        QReadLocker locker(&m_lock);
        if (kwtid == m_kwtId) {
            return true;
        }
    }
    loadFromRegion();
    QReadLocker locker(&m_lock);
    return kwtid == m_kwtId;
}

std::pair<QString, QString> KAccountSyncState::currentValues() const {
    QReadLocker locker(&m_lock);
    return {m_challengeValue, m_kwtId};
}

bool KAccountSyncState::updateFromParams(const QVariantMap& params) {
    const QVariantMap entry = params.value(QString::fromUtf8(orriscore::syncRegionValue())).toMap();
    if (entry.isEmpty()) {
        return false;
    }
    assignFromMap(entry);
    return true;
}

bool KAccountSyncState::loadFromRegion() {
    // No lock of this state is held here: the region read takes the region's own lock.
    QByteArray value = orriscore::syncRegionValue();
    const QString name = QString::fromUtf8(value);
    QVariantMap map;
    bool read = false;
    {
        orriscore::KEncryptedMemory region(name, orrisformat::kSyncRegionSize, name.toUtf8(),
                                           QSharedMemory::ReadOnly);
        read = region.readData(map);
    }
    orriscore::wipeBytes(value);
    if (!read) {
        return false;
    }
    assignFromMap(map);
    return true;
}

void KAccountSyncState::assignFromMap(const QVariantMap& map) {
    const QString challenge = map.value(challengeValueKey()).toString();
    const QString kwtId = map.value(kwtIdKey()).toString();
    QWriteLocker locker(&m_lock);
    m_challengeValue = challenge;
    m_kwtId = kwtId;
}

KAccountSyncState* accountSyncState() {
    static KAccountSyncState* const state = [] {
        static KAccountSyncState instance;
        instance.loadFromRegion();
        return &instance;
    }();
    return state;
}
