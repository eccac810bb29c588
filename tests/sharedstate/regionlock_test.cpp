// The region's lock taken with a bound: what a wait finds, and when a lock is handed back.
#include <chrono>
#include <memory>

#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QSharedMemory>

#include "sharedstate/regionlock.h"
#include "support/hostregiontool.h"
#include "support/ipckeys.h"
#include "support/plantedipc.h"

using orriscore::RegionLock;
using orristest::HostRegionTool;

namespace {

const QString kKey = QStringLiteral("k3Y-for-the-lock-test-region-0123456");

// A bound short enough for the tests, long enough for a loaded machine to start a wait within it.
constexpr int kBoundMs = 400;

QString nativeKeyOf(const QString& name) { return QSharedMemory(name).nativeKey(); }

QString freshName() { return orristest::freshRegionName(QStringLiteral("orristest-lock-")); }

HostRegionTool* startHost(const QString& name) {
    return new HostRegionTool({QStringLiteral("--region"), name, QStringLiteral("--key"), kKey});
}

}  // namespace

TEST(RegionLock, NoLockWhereNoHostHasTheRegion) {
    RegionLock lock(nativeKeyOf(freshName()), kBoundMs);
    EXPECT_FALSE(lock.lock());
    EXPECT_EQ(lock.outcome(), RegionLock::Outcome::Absent);
    EXPECT_FALSE(lock.unlock());
    EXPECT_FALSE(lock.handBack());
}

TEST(RegionLock, AWaitEndsAfterItsBoundWhileTheLockIsHeld) {
    const QString name = freshName();
    std::unique_ptr<HostRegionTool> host(startHost(name));
    ASSERT_TRUE(host->started()) << host->stderrText().toStdString();

    RegionLock first(nativeKeyOf(name), kBoundMs);
    ASSERT_TRUE(first.lock());
    EXPECT_EQ(first.outcome(), RegionLock::Outcome::Taken);
    {
        // The semaphore knows no owner: a second taker waits, in this process too.
        RegionLock second(nativeKeyOf(name), kBoundMs);
        QElapsedTimer waited;
        waited.start();
        EXPECT_FALSE(second.lock());
        EXPECT_GE(waited.elapsed(), kBoundMs * 9 / 10);
        EXPECT_EQ(second.outcome(), RegionLock::Outcome::TimedOut);
    }
    EXPECT_TRUE(first.unlock());
    EXPECT_FALSE(first.unlock());
    // Given back, it is free for the host again.
    EXPECT_TRUE(host->command(QStringLiteral("lock ") + name));
    EXPECT_TRUE(host->command(QStringLiteral("unlock ") + name));
}

TEST(RegionLock, ALiveHoldersLockIsNeverHandedBack) {
    // Two writers of one region: the one that waited its bound must not take the other's lock,
    // whether that other is another process or this very thread.
    const QString name = freshName();
    std::unique_ptr<HostRegionTool> host(startHost(name));
    ASSERT_TRUE(host->started()) << host->stderrText().toStdString();
    for (const bool inHost : {true, false}) {
        SCOPED_TRACE(inHost ? "held by the host" : "held by this thread");
        RegionLock here(nativeKeyOf(name), kBoundMs);
        ASSERT_TRUE(inHost ? host->command(QStringLiteral("lock ") + name) : here.lock());

        RegionLock waiter(nativeKeyOf(name), kBoundMs);
        ASSERT_FALSE(waiter.lock());
        ASSERT_EQ(waiter.outcome(), RegionLock::Outcome::TimedOut);
        EXPECT_FALSE(waiter.handBack());
        RegionLock next(nativeKeyOf(name), kBoundMs);
        EXPECT_FALSE(next.lock()) << "a lock its live holder keeps was handed to another";
        // The holder's own unlock still works, and frees the lock.
        EXPECT_TRUE(inHost ? host->command(QStringLiteral("unlock ") + name) : here.unlock())
            << host->lastReply().toStdString();
        EXPECT_TRUE(next.lock());
    }
}

TEST(RegionLock, AKilledHoldersLockIsTakenOver) {
    const QString name = freshName();
    const QString nativeKey = nativeKeyOf(name);
    std::unique_ptr<HostRegionTool> host(startHost(name));
    ASSERT_TRUE(host->started()) << host->stderrText().toStdString();
    ASSERT_TRUE(host->command(QStringLiteral("lock ") + name));
    // Opened while the host runs, so the lock outlives it (a reader's handle does so on Windows).
    RegionLock waiter(nativeKey, kBoundMs);
    ASSERT_FALSE(waiter.lock());
    EXPECT_FALSE(waiter.handBack());

    host->killHard();
    RegionLock next(nativeKey, kBoundMs);
#ifdef __linux__
    // The kernel gives a killed holder's count back as the process ends: the lock is free at once,
    // with no wait for a writer's hand-back.
    const bool taken = next.lock();
    EXPECT_TRUE(taken) << "a dead holder's count was not given back as it ended";
#else
    // Nothing gives a killed holder's count back: the next writer hands it back after its bound.
    const bool taken = next.lock() || (next.outcome() == RegionLock::Outcome::TimedOut &&
                                       next.handBack() && next.lock());
    EXPECT_TRUE(taken) << "a dead holder's lock was never handed back";
#endif
    if (taken) {
        next.unlock();
    }
    // A host started again takes over what the killed one left, and removes it when it ends.
    host.reset(startHost(name));
    EXPECT_TRUE(host->started()) << host->stderrText().toStdString();
}

#ifdef __linux__
TEST(RegionLock, ALockWhoseLastTakerIsGoneIsHandedBackOnce) {
    const QString name = freshName();
    std::unique_ptr<HostRegionTool> host(startHost(name));
    ASSERT_TRUE(host->started()) << host->stderrText().toStdString();
    ASSERT_TRUE(orristest::stickLock(orristest::semaphoreOf(name)));

    RegionLock stuck(nativeKeyOf(name), kBoundMs);
    EXPECT_FALSE(stuck.handBack()) << "only a lock found taken past the bound is handed back";
    ASSERT_FALSE(stuck.lock());
    ASSERT_EQ(stuck.outcome(), RegionLock::Outcome::TimedOut);
    EXPECT_TRUE(stuck.handBack());

    // One count back: one taker gets it at once, the next waits again.
    RegionLock next(nativeKeyOf(name), kBoundMs);
    EXPECT_TRUE(next.lock());
    RegionLock after(nativeKeyOf(name), kBoundMs);
    EXPECT_FALSE(after.lock());
    EXPECT_EQ(after.outcome(), RegionLock::Outcome::TimedOut);
}

TEST(RegionLock, ALockAHostHandedBackStaysFreeAfterThatHostEnds) {
    const QString name = freshName();
    std::unique_ptr<HostRegionTool> host(startHost(name));
    ASSERT_TRUE(host->started()) << host->stderrText().toStdString();
    ASSERT_TRUE(orristest::stickLock(orristest::semaphoreOf(name)));
    // The process that hands the lock back ends right after.
    const QString nativeKey = nativeKeyOf(name);
    ASSERT_TRUE(orristest::inChildProcess([&nativeKey] {
        RegionLock lock(nativeKey, kBoundMs);
        return !lock.lock() && lock.handBack();
    }));

    RegionLock next(nativeKey, orriscore::kRegionLockWaitMs);
    QElapsedTimer waited;
    waited.start();
    EXPECT_TRUE(next.lock());
    EXPECT_EQ(next.outcome(), RegionLock::Outcome::Taken);
    EXPECT_LT(waited.elapsed(), kBoundMs) << "the lock was not free at once";
}
#endif
