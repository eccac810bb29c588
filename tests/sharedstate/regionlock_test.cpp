// The region's lock taken with a bound: what a wait finds, and a lock handed back.
#include <gtest/gtest.h>
#include <QSharedMemory>

#include "sharedstate/regionlock.h"
#include "support/hostregiontool.h"
#include "support/ipckeys.h"

using orriscore::RegionLock;
using orristest::HostRegionTool;

namespace {

const QString kKey = QStringLiteral("k3Y-for-the-lock-test-region-0123456");

QString nativeKeyOf(const QString& name) { return QSharedMemory(name).nativeKey(); }

}  // namespace

TEST(RegionLock, NoLockWhereNoHostHasTheRegion) {
    RegionLock lock(nativeKeyOf(orristest::freshRegionName(QStringLiteral("orristest-lock-"))));
    EXPECT_FALSE(lock.lock());
    EXPECT_EQ(lock.outcome(), RegionLock::Outcome::Absent);
    EXPECT_FALSE(lock.unlock());
    EXPECT_FALSE(lock.handBack());
}

TEST(RegionLock, AWaitEndsAfterItsBoundWhileTheLockIsHeld) {
    const QString name = orristest::freshRegionName(QStringLiteral("orristest-lock-"));
    HostRegionTool host({QStringLiteral("--region"), name, QStringLiteral("--key"), kKey});
    ASSERT_TRUE(host.started()) << host.stderrText().toStdString();

    RegionLock first(nativeKeyOf(name));
    ASSERT_TRUE(first.lock());
    EXPECT_EQ(first.outcome(), RegionLock::Outcome::Taken);
    {
        // The semaphore knows no owner: a second taker waits, in this process too.
        RegionLock second(nativeKeyOf(name));
        EXPECT_FALSE(second.lock());
        EXPECT_EQ(second.outcome(), RegionLock::Outcome::TimedOut);
    }
    EXPECT_TRUE(first.unlock());
    EXPECT_FALSE(first.unlock());
    // Given back, it is free for the host again.
    EXPECT_TRUE(host.command(QStringLiteral("lock ") + name));
    EXPECT_TRUE(host.command(QStringLiteral("unlock ") + name));
}

TEST(RegionLock, ALockNobodyGivesBackIsHandedBackOnce) {
    // The host takes the lock and keeps it, as one that ended mid-write does on Windows.
    const QString name = orristest::freshRegionName(QStringLiteral("orristest-lock-"));
    HostRegionTool host({QStringLiteral("--region"), name, QStringLiteral("--key"), kKey});
    ASSERT_TRUE(host.started()) << host.stderrText().toStdString();
    ASSERT_TRUE(host.command(QStringLiteral("lock ") + name));

    RegionLock stuck(nativeKeyOf(name));
    EXPECT_FALSE(stuck.handBack()) << "only a lock found taken past the bound is handed back";
    ASSERT_FALSE(stuck.lock());
    ASSERT_EQ(stuck.outcome(), RegionLock::Outcome::TimedOut);
    EXPECT_TRUE(stuck.handBack());

    // One count back: one taker gets it at once, the next waits again.
    RegionLock next(nativeKeyOf(name));
    EXPECT_TRUE(next.lock());
    RegionLock after(nativeKeyOf(name));
    EXPECT_FALSE(after.lock());
    EXPECT_EQ(after.outcome(), RegionLock::Outcome::TimedOut);
}
