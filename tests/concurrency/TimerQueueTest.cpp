/*
 * Runs timers on a real TimerQueue with a one-worker pool and checks how often their work runs,
 * what stops it, and that the queue keeps no timer made after shutdown. A timer's work raises a
 * shared Probe's counter and releases its latch, so a test waits for the run itself rather than
 * for a guessed time. To show that something has stopped, a test sends a later marker timer or a
 * plain task through the same worker and compares the counters.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>

#include "concurrency/CountDownLatch.h"
#include "concurrency/KelvoraThreadManager.h"
#include "concurrency/TimerQueue.h"

using KelvoraNative::CountDownLatch;
using qv::KelvoraThreadManager;
using TimeControl::timer;
using TimeControl::TimerQueue;

namespace {

constexpr int kBoundSeconds = 30;

// How often a timer's work ran; `reached` is released at the `wanted`-th run.
struct Probe {
    explicit Probe(int wanted = 1) : reached(wanted) {}
    std::atomic<int> runs{0};
    CountDownLatch reached;
};

class CallbackTimer : public TimeControl::InnerControl::BasicTimerState {
public:
    CallbackTimer(uint64_t dueTime, uint64_t frequency, KelvoraThreadManager& executor, std::weak_ptr<TimerQueue> queue,
                  bool oneShot, std::function<void()> work)
        : BasicTimerState(dueTime, frequency, executor, std::move(queue), oneShot), work_(std::move(work))
    {
    }
    void Execute() override { work_(); }

private:
    std::function<void()> work_;
};

class TimerQueueTest : public testing::Test {
protected:
    timer Make(uint64_t dueTime, uint64_t frequency, bool oneShot, const std::shared_ptr<Probe>& probe)
    {
        // The lambda owns a share of the probe, so a run that finishes after the test body has
        // dropped its pointer still has a live object to write to.
        auto state = std::make_shared<CallbackTimer>(dueTime, frequency, pool, queue, oneShot, [probe] {
            // Counted before the latch opens, so a woken test already sees this run in `runs`.
            probe->runs++;
            probe->reached.CountDown();
        });
        return queue->MakeTimer(state);
    }
    // Lets a later one-shot timer fire and its work run. The pool has one worker, so all timer
    // work handed over before it has run by then.
    void FireMarker(uint64_t dueTime)
    {
        auto marker = std::make_shared<Probe>();
        // The handle has to live until the wait is over, because dropping it would cancel the
        // marker.
        timer t = Make(dueTime, 0, true, marker);
        ASSERT_TRUE(marker->reached.Wait(kBoundSeconds));
    }

    // Declared before the queue and so destroyed after it: timers are given a reference to this
    // pool.
    KelvoraThreadManager pool{"Timer_Pool", 1, std::chrono::milliseconds(1000000)};
    std::shared_ptr<TimerQueue> queue = std::make_shared<TimerQueue>(std::chrono::milliseconds(1000000));
};

}  // namespace

TEST_F(TimerQueueTest, OneShotFiresOnceAndPeriodicKeepsFiring)
{
    auto once = std::make_shared<Probe>();
    auto periodic = std::make_shared<Probe>(5);
    timer oneShot = Make(5, 0, true, once);
    timer repeating = Make(1, 2, false, periodic);

    EXPECT_EQ(oneShot.GetDueTime(), 5u);
    EXPECT_EQ(repeating.GetFrequency(), 2u);
    EXPECT_EQ(repeating.GetExecutor(), &pool);
    EXPECT_EQ(repeating.get_TimerQueue().lock(), queue);

    ASSERT_TRUE(periodic->reached.Wait(kBoundSeconds));
    ASSERT_TRUE(once->reached.Wait(kBoundSeconds));
    FireMarker(20);
    EXPECT_EQ(once->runs.load(), 1);
    // Only a lower bound holds: the repeating timer is still live and may have run again since its
    // fifth run.
    EXPECT_GE(periodic->runs.load(), 5);
}

TEST_F(TimerQueueTest, CancelledTimersNeverFireAgain)
{
    auto cancelled = std::make_shared<Probe>();
    auto dropped = std::make_shared<Probe>();
    auto replaced = std::make_shared<Probe>();
    auto replacement = std::make_shared<Probe>();
    timer explicitCancel = Make(1, 1, false, cancelled);
    timer replacedHandle = Make(1, 1, false, replaced);
    {
        timer droppedHandle = Make(1, 1, false, dropped);
        ASSERT_TRUE(dropped->reached.Wait(kBoundSeconds));
    }
    ASSERT_TRUE(cancelled->reached.Wait(kBoundSeconds));
    ASSERT_TRUE(replaced->reached.Wait(kBoundSeconds));
    explicitCancel.cancel();
    EXPECT_FALSE(explicitCancel);
    EXPECT_EQ(explicitCancel.GetExecutor(), nullptr);
    explicitCancel.cancel();  // an empty handle: nothing happens
    replacedHandle = Make(1, 0, true, replacement);

    // A run handed to the pool before its timer was cancelled may still finish. This marker lets
    // such runs pass, so the counts taken next are final.
    FireMarker(5);
    const int counts[] = {cancelled->runs.load(), dropped->runs.load(), replaced->runs.load()};
    // A timer with frequency 1 that was still live would have run again before a marker due at 30.
    FireMarker(30);
    EXPECT_EQ(cancelled->runs.load(), counts[0]);
    EXPECT_EQ(dropped->runs.load(), counts[1]);
    EXPECT_EQ(replaced->runs.load(), counts[2]);
    EXPECT_EQ(replacement->runs.load(), 1);
}

TEST_F(TimerQueueTest, ShutdownStopsFiringAndReleasesEveryTimer)
{
    auto periodic = std::make_shared<Probe>(3);
    timer repeating = Make(1, 1, false, periodic);
    ASSERT_TRUE(periodic->reached.Wait(kBoundSeconds));
    std::weak_ptr<TimeControl::InnerControl::BasicTimerState> state;
    {
        auto late = std::make_shared<CallbackTimer>(0, 0, pool, queue, true, [] {});
        state = late;
        queue->Shutdown();
        EXPECT_TRUE(queue->ShutdownRequested());
        // Both `late` and this handle end with the scope, so the weak pointer can stay alive only
        // if something else, such as the queue, holds the state.
        timer never = queue->MakeTimer(late);
    }
    queue->Shutdown();  // a second call does nothing

    // Timers no longer fire after shutdown, so a plain task takes the marker's place: once it has
    // run, work queued earlier on the single worker is done.
    auto flush = [this] {
        std::promise<void> ran;
        auto done = ran.get_future();
        pool.EnqueueImpl(qv::Task([ran = std::move(ran)]() mutable { ran.set_value(); }));
        ASSERT_EQ(done.wait_for(std::chrono::seconds(kBoundSeconds)), std::future_status::ready);
    };
    flush();
    const int runs = periodic->runs.load();
    flush();
    EXPECT_EQ(periodic->runs.load(), runs);
    EXPECT_TRUE(state.expired());  // the queue kept no timer made after shutdown

    queue.reset();       // the handle outlives its queue
    repeating.cancel();  // and cancelling it is still safe
    EXPECT_FALSE(repeating);
}
