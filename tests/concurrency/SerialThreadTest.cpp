/*
 * Exercises the executor that runs work one piece at a time on its own thread and hands each
 * result back through a future. Most tests create a private executor with CreateForTesting, so
 * that stopping or destroying it leaves the shared one from GetInstance untouched. Ordering is
 * tested first, then results and exceptions, then what happens to queued, running and late work at
 * shutdown. An empty task that is waited for serves as a barrier: once it is done, everything
 * queued before it has run.
 */
#include <gtest/gtest.h>

#include <android/log.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "concurrency/CountDownLatch.h"
#include "concurrency/SerialThread.h"
#include "support/LogCapture.h"

using kelvora_test::LogCapture;
using KelvoraNative::CountDownLatch;
using KelvoraNative::SerialThread;

namespace {

// Upper limit for waits that would otherwise hang the test; a correct executor finishes long
// before it.
constexpr auto kBound = std::chrono::seconds(30);

// Lines with this exact text; the executor logs with a null tag.
std::vector<kelvora_test::LogLine> LinesWithText(const std::string& text)
{
    std::vector<kelvora_test::LogLine> found;
    for (auto& line : LogCapture::Get().Lines()) {
        if (line.text == text) {
            found.push_back(line);
        }
    }
    return found;
}

}  // namespace

TEST(SerialThread, WorkFromManyThreadsRunsOneAtATimeInPerThreadOrder)
{
    auto executor = SerialThread::CreateForTesting();
    constexpr int kThreads = 4;
    constexpr int kPerThread = 200;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    // A plain vector is enough, because only one thread writes to it and the test reads it after
    // the barrier below.
    std::vector<std::vector<int>> seen(kThreads);  // only touched by the executor's thread
    std::thread::id runner;
    std::atomic<bool> otherThread{false};

    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; t++) {
        producers.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; i++) {
                executor->Enqueue([&, t, i] {
                    // fetch_add returns the previous value, so anything but 0 means another task
                    // was inside at the same time.
                    if (inside.fetch_add(1) != 0) {
                        overlapped = true;
                    }
                    // A default-constructed id belongs to no running thread, so it marks the first
                    // task, which records the thread the others are compared with.
                    if (runner == std::thread::id()) {
                        runner = std::this_thread::get_id();
                    } else if (runner != std::this_thread::get_id()) {
                        otherThread = true;
                    }
                    seen[t].push_back(i);
                    inside.fetch_sub(1);
                });
            }
        });
    }
    for (auto& p : producers) p.join();
    // The producers are joined first, so this task is queued behind all 800 others. Waiting for it
    // also makes their writes visible to the test thread.
    executor->Enqueue([] {}).wait();

    EXPECT_FALSE(overlapped);
    EXPECT_FALSE(otherThread);
    for (int t = 0; t < kThreads; t++) {
        ASSERT_EQ(seen[t].size(), static_cast<size_t>(kPerThread));
        for (int i = 0; i < kPerThread; i++) EXPECT_EQ(seen[t][i], i);
    }
}

TEST(SerialThread, WorkHandedInLaterByAnotherThreadRunsLater)
{
    auto executor = SerialThread::CreateForTesting();
    std::vector<char> order;
    CountDownLatch firstQueued(1);
    std::thread a([&] {
        executor->Enqueue([&] { order.push_back('a'); });
        // Signalled only after Enqueue has returned, which fixes the order of the two hand-ins
        // without any sleeping.
        firstQueued.CountDown();
    });
    std::thread b([&] {
        firstQueued.Wait();
        executor->Enqueue([&] { order.push_back('b'); });
    });
    a.join();
    b.join();
    executor->Enqueue([] {}).wait();
    EXPECT_EQ(order, (std::vector<char>{'a', 'b'}));
}

TEST(SerialThread, WorkEnqueuedFromInsideRunsAfterTheCurrentTaskFinished)
{
    auto executor = SerialThread::CreateForTesting();
    std::atomic<bool> outerDone{false};
    std::promise<bool> innerSawOuterDone;
    auto outer = executor->Enqueue([&] {
        // If this ran inline instead of being queued, it would read outerDone while it is still
        // false.
        executor->Enqueue([&] { innerSawOuterDone.set_value(outerDone.load()); });
        outerDone = true;
        return 7;
    });
    ASSERT_EQ(outer.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(outer.get(), 7);
    auto inner = innerSawOuterDone.get_future();
    ASSERT_EQ(inner.wait_for(kBound), std::future_status::ready);
    EXPECT_TRUE(inner.get());
}

TEST(SerialThread, ArgumentsAreBoundAndExceptionsLandInTheFuture)
{
    auto executor = SerialThread::CreateForTesting();
    // The bound arguments 4 and "2" give "4" + "2", the text "42".
    auto sum = executor->Enqueue([](int a, std::string b) { return std::to_string(a) + b; }, 4, std::string("2"));
    auto failing = executor->Enqueue([]() -> int { throw std::runtime_error("boom"); });
    auto after = executor->Enqueue([] { return true; });
    EXPECT_EQ(sum.get(), "42");
    EXPECT_THROW(failing.get(), std::runtime_error);
    EXPECT_TRUE(after.get());  // the worker went on after the exception
}

TEST(SerialThread, DestructionDropsQueuedWorkButFinishesTheRunningTask)
{
    auto executor = SerialThread::CreateForTesting();
    CountDownLatch started(1);
    CountDownLatch gate(1);
    std::atomic<int> queuedRan{0};
    auto running = executor->Enqueue([&] {
        started.CountDown();
        gate.Wait();
        return 1;
    });
    // Without this wait the first task might still be in the queue at destruction and be dropped
    // with the rest.
    ASSERT_TRUE(started.Wait(30));
    std::vector<std::future<void>> queued;
    for (int i = 0; i < 3; i++) {
        queued.push_back(executor->Enqueue([&] { queuedRan++; }));
    }

    // Destruction waits for the running task, which waits for the gate. Doing it on the test
    // thread would block before the gate could be opened.
    std::thread destroyer([&] { executor.reset(); });
    // The dropped work's futures break before the destructor waits for the running task.
    for (auto& f : queued) {
        // The gate is still closed here, so a ready future proves that the queue is dropped while
        // the first task is running.
        EXPECT_EQ(f.wait_for(kBound), std::future_status::ready);
    }
    gate.CountDown();
    destroyer.join();
    for (auto& f : queued) {
        try {
            f.get();
            // A result without an exception would mean that the work ran after all.
            ADD_FAILURE() << "dropped work reported a result";
        } catch (const std::future_error& e) {
            EXPECT_EQ(e.code(), std::future_errc::broken_promise);
        }
    }
    // The running task was allowed to finish, so its future holds a value and not a broken
    // promise.
    EXPECT_EQ(running.get(), 1);
    EXPECT_EQ(queuedRan.load(), 0);
}

TEST(SerialThread, StoppedExecutorLogsWithoutTagAndNeverRunsLateWork)
{
    LogCapture::Get().Clear();
    auto executor = SerialThread::CreateForTesting();
    executor->Stop();
    std::atomic<bool> ran{false};
    auto late = executor->Enqueue([&] { ran = true; });
    // Late work is neither run nor destroyed at this point: its future stays pending until the
    // executor itself is gone.
    EXPECT_EQ(late.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    executor.reset();  // a second shutdown: only a log line
    ASSERT_EQ(late.wait_for(kBound), std::future_status::ready);
    // Destroying the executor destroys the kept work, which breaks its promise.
    EXPECT_THROW(late.get(), std::future_error);
    EXPECT_FALSE(ran);

    struct Expected {
        const char* text;
        int priority;
    };
    const Expected expected[] = {
        {"SerialThread destory now", ANDROID_LOG_INFO},
        {"enqueue on stopped SerialThread", ANDROID_LOG_ERROR},
        {"SerialThread had destored already", ANDROID_LOG_INFO},
    };
    for (const auto& e : expected) {
        auto lines = LinesWithText(e.text);
        // The log was cleared at the start, so exactly one line of each text must come from the
        // stop, the late hand-in and the destruction.
        ASSERT_EQ(lines.size(), 1u) << e.text;
        EXPECT_EQ(lines[0].priority, e.priority) << e.text;
        EXPECT_FALSE(lines[0].hasTag) << e.text;
    }
    // Two shutdowns, but the thread ends just once.
    EXPECT_EQ(LogCapture::Get().Count("SerialThread thread exit:"), 1u);
}

TEST(SerialThread, GetInstanceIsOneRunningExecutor)
{
    SerialThread* executor = SerialThread::GetInstance();
    ASSERT_NE(executor, nullptr);
    EXPECT_EQ(executor, SerialThread::GetInstance());
    // Running a task shows that the shared executor is alive, which equal pointers alone would
    // not.
    EXPECT_EQ(executor->Enqueue([] { return 3; }).get(), 3);
}
