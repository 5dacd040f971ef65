// The process-wide pool and serial executor live until exit. These tests leave them (and a timer)
// behind for the exit path: the binary must end without a hang, a crash or a sanitizer report.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include "concurrency/CountDownLatch.h"
#include "concurrency/KelvoraThreadManager.h"
#include "concurrency/SerialThread.h"
#include "concurrency/TimerQueue.h"

using KelvoraNative::SerialThread;
using qv::KelvoraThreadManager;

namespace {

// Trivially destructible, so work still running during exit may touch them.
std::atomic<long> serialSteps{0};
std::atomic<long> poolSteps{0};
std::atomic<long> timerRuns{0};
// Never destroyed, for the same reason.
KelvoraNative::CountDownLatch* const timerFired = new KelvoraNative::CountDownLatch(1);

void SerialStep();

void PoolStep()
{
    poolSteps++;
    SerialThread::GetInstance()->Enqueue(SerialStep);
}

// Serial and pool work that keeps handing itself back and forth until the process ends.
void SerialStep()
{
    serialSteps++;
    KelvoraThreadManager::GetInstanceObj().EnqueueImpl(qv::Task(PoolStep));
}

class CountingTimer : public TimeControl::InnerControl::BasicTimerState {
public:
    using BasicTimerState::BasicTimerState;
    void Execute() override
    {
        timerRuns++;
        timerFired->CountDown();
    }
};

std::shared_ptr<TimeControl::TimerQueue>& ProcessTimerQueue()
{
    static auto queue = std::make_shared<TimeControl::TimerQueue>(std::chrono::milliseconds(1000000));
    return queue;
}

TimeControl::timer StartTimer(uint64_t frequency)
{
    auto& queue = ProcessTimerQueue();
    return queue->MakeTimer(
        std::make_shared<CountingTimer>(1, frequency, KelvoraThreadManager::GetInstanceObj(), queue, frequency == 0));
}

}  // namespace

TEST(ProcessExit, LeavesIdlePoolExecutorAndTimer)
{
    auto& pool = KelvoraThreadManager::GetInstanceObj();
    KelvoraNative::CountDownLatch ran(1);
    pool.EnqueueImpl(qv::Task([&ran] { ran.CountDown(); }));
    ASSERT_TRUE(ran.Wait(30));
    EXPECT_EQ(pool.GetSerialThread()->Enqueue([] { return 1; }).get(), 1);
    static TimeControl::timer once = StartTimer(0);
    EXPECT_TRUE(timerFired->Wait(30));
}

TEST(ProcessExit, LeavesWorkQueuedAndRunningEverywhere)
{
    auto& pool = KelvoraThreadManager::GetInstanceObj();
    SerialThread* serial = pool.GetSerialThread();
    for (int chain = 0; chain < 8; chain++) {
        serial->Enqueue(SerialStep);
    }
    std::vector<qv::Task> burst;
    for (int i = 0; i < 20000; i++) {
        burst.emplace_back([] { poolSteps++; });
    }
    pool.EnqueueImpl(std::move(burst));
    for (int i = 0; i < 20000; i++) {
        serial->Enqueue([] { serialSteps++; });
    }
    static TimeControl::timer periodic = StartTimer(1);
    // Make sure the chains are running when the test returns.
    serial->Enqueue([] {}).wait();
    EXPECT_GT(serialSteps.load(), 0);
}
