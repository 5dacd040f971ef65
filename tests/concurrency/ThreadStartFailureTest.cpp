// Threads that cannot start (EAGAIN from pthread_create, as when the process reached its thread
// limit): no exception leaves a library thread, and the work is kept until a thread starts. This
// binary interposes pthread_create for the whole process, so it holds these tests alone.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>

#include "concurrency/CountDownLatch.h"
#include "concurrency/KelvoraThreadManager.h"
#include "concurrency/TimerQueue.h"
#include "support/LogCapture.h"

namespace {

std::atomic<bool> refuseThreads{false};
std::atomic<int> refused{0};

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg)
{
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    if (refuseThreads.load()) {
        refused++;
        return EAGAIN;
    }
    return next(thread, attr, start, arg);
}

namespace {

using kelvora_test::LogCapture;
using KelvoraNative::CountDownLatch;
using qv::KelvoraThreadManager;
using TimeControl::TimerQueue;

constexpr int kBoundSeconds = 30;

class LatchTimer : public TimeControl::InnerControl::BasicTimerState {
public:
    LatchTimer(uint64_t dueTime, KelvoraThreadManager& executor, std::weak_ptr<TimerQueue> queue,
               std::shared_ptr<CountDownLatch> ran)
        : BasicTimerState(dueTime, 0, executor, std::move(queue), true), ran_(std::move(ran))
    {
    }
    void Execute() override { ran_->CountDown(); }

private:
    std::shared_ptr<CountDownLatch> ran_;
};

struct RefusedThreads {
    RefusedThreads() { refuseThreads = true; }
    ~RefusedThreads() { refuseThreads = false; }
};

TEST(ThreadStartFailure, ATimerWhoseWorkerCannotStartKeepsItsWorkAndTheProcessLives)
{
    KelvoraThreadManager warm{"Warm_Pool", 1, std::chrono::milliseconds(1000000)};
    auto queue = std::make_shared<TimerQueue>(std::chrono::milliseconds(1000000));
    // The queue's own thread runs before threads are refused.
    auto warmUp = std::make_shared<CountDownLatch>(1);
    TimeControl::timer first = queue->MakeTimer(std::make_shared<LatchTimer>(0, warm, queue, warmUp));
    ASSERT_TRUE(warmUp->Wait(kBoundSeconds));
    // This pool's worker has no thread yet: the firing must start one, and cannot.
    KelvoraThreadManager fresh{"Refused_Pool", 1, std::chrono::milliseconds(1000000)};
    auto ran = std::make_shared<CountDownLatch>(1);
    LogCapture::Get().Clear();
    {
        RefusedThreads refusal;
        TimeControl::timer second = queue->MakeTimer(std::make_shared<LatchTimer>(0, fresh, queue, ran));
        ASSERT_TRUE(LogCapture::Get().WaitFor("timer work kept until a worker of Refused_Pool starts"));
        EXPECT_EQ(ran->GetCount(), 1);
    }
    // A later post starts the worker, and the kept work runs with it.
    ASSERT_TRUE(fresh.TryEnqueue(qv::Task([] {})));
    EXPECT_TRUE(ran->Wait(kBoundSeconds));
    EXPECT_GT(refused.load(), 0);
}

TEST(ThreadStartFailure, ATimerQueueWhoseThreadCannotStartKeepsTheTimer)
{
    KelvoraThreadManager pool{"Timer_Pool", 1, std::chrono::milliseconds(1000000)};
    auto queue = std::make_shared<TimerQueue>(std::chrono::milliseconds(1000000));
    auto ran = std::make_shared<CountDownLatch>(1);
    TimeControl::timer kept;
    LogCapture::Get().Clear();
    {
        RefusedThreads refusal;
        kept = queue->MakeTimer(std::make_shared<LatchTimer>(0, pool, queue, ran));
        EXPECT_TRUE(kept);
        EXPECT_TRUE(LogCapture::Get().Contains("TimerQueue_worker not started"));
    }
    // The next timer starts the queue's thread, which schedules both.
    auto next = std::make_shared<CountDownLatch>(1);
    TimeControl::timer later = queue->MakeTimer(std::make_shared<LatchTimer>(0, pool, queue, next));
    EXPECT_TRUE(next->Wait(kBoundSeconds));
    EXPECT_TRUE(ran->Wait(kBoundSeconds));
}

}  // namespace
