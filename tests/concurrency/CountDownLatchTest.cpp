/*
 * Checks the latch's count and the release state kept beside it, and the helper that counts a
 * latch down once for a piece of work. CountAdd or SetCount arms the latch, CountDown to zero
 * releases it, and the timed Wait tells a release from a timeout. The cases run from one thread to
 * a group of threads, and end with work that is destroyed unrun.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "concurrency/CountDownLatch.h"
#include "concurrency/LatchCountDown.h"

using KelvoraNative::CountDownLatch;
using KelvoraNative::LatchCountDown;

TEST(CountDownLatch, SignalBeforeTimedWaitIsARelease)
{
    CountDownLatch latch(0);
    latch.CountAdd();
    latch.CountDown();
    EXPECT_TRUE(latch.Wait(3));
    EXPECT_EQ(latch.GetCount(), 0);
}

TEST(CountDownLatch, TimedOutWaitReportsNoReleaseAndZeroesTheCount)
{
    CountDownLatch latch(0);
    latch.CountAdd();
    EXPECT_FALSE(latch.Wait(1));
    EXPECT_EQ(latch.GetCount(), 0);
    latch.CountDown();  // late signal: nothing left to count down
    EXPECT_EQ(latch.GetCount(), 0);
    EXPECT_FALSE(latch.Wait(1));
}

TEST(CountDownLatch, ZeroSecondWaitGivesUpAtOnce)
{
    CountDownLatch latch(0);
    latch.CountAdd();
    latch.CountAdd();
    latch.CountDown();
    // One of the two counts is still open. Giving up also discards it, which is why the count then
    // reads 0.
    EXPECT_FALSE(latch.Wait(0));
    EXPECT_EQ(latch.GetCount(), 0);
    EXPECT_FALSE(latch.Wait(-5));
}

TEST(CountDownLatch, NewCountAddClearsAnEarlierRelease)
{
    CountDownLatch latch(1);
    latch.CountDown();
    EXPECT_TRUE(latch.Wait(1));
    // Arming again must forget the earlier release; otherwise the next wait would report success
    // for work still open.
    latch.CountAdd();
    EXPECT_FALSE(latch.Wait(0));
}

TEST(CountDownLatch, WaitOnZeroCountReturnsCurrentReleaseAtOnce)
{
    CountDownLatch latch(0);
    // With a count of 0 there is nothing to wait for, so this returns at once with false, as no
    // release has happened yet.
    EXPECT_FALSE(latch.Wait(30));
    latch.SetCount(1);
    latch.CountDown();
    EXPECT_TRUE(latch.Wait(30));
    latch.Wait();  // count 0: returns at once
}

TEST(CountDownLatch, GroupOfThreadsReleasesABlockedWaiter)
{
    CountDownLatch latch(0);
    latch.SetCount(4);
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; i++) {
        threads.emplace_back([&] {
            // Raised before the count-down, so that all four increments are visible once Wait
            // returns, even though the threads are joined later.
            done++;
            latch.CountDown();
        });
    }
    latch.Wait();
    EXPECT_EQ(done.load(), 4);
    EXPECT_EQ(latch.GetCount(), 0);
    for (auto& t : threads) t.join();
}

TEST(CountDownLatch, TimedWaitWokenByAnotherThread)
{
    CountDownLatch latch(0);
    latch.CountAdd();
    // The signal may come before or after the wait starts; both orders must give true.
    std::thread signaller([&] { latch.CountDown(); });
    EXPECT_TRUE(latch.Wait(60));
    signaller.join();
}

TEST(LatchCountDown, WorkDroppedUnrunStillReleasesTheWaiter)
{
    auto latch = std::make_shared<CountDownLatch>(0);
    latch->SetCount(2);
    std::function<void()> ran = [countDown = std::make_shared<LatchCountDown>(latch)] { countDown->Done(); };
    std::function<void()> dropped = [countDown = std::make_shared<LatchCountDown>(latch)] { countDown->Done(); };
    std::function<void()> copy = ran;  // copies share one count-down
    ran();
    copy();
    ran = nullptr;
    copy = nullptr;
    // Two calls and two destroyed copies took off just one count, 2 - 1 = 1. The other belongs to
    // the work that never runs.
    EXPECT_EQ(latch->GetCount(), 1);
    std::thread dropper([&] { dropped = nullptr; });  // destroyed without running
    latch->Wait();
    EXPECT_EQ(latch->GetCount(), 0);
    dropper.join();
}
