/*
 * Tests the worker pool from its parts upwards: the set of idle flags, thread names and the
 * one-permit semaphore, then how posts are spread over workers, how idle threads end, and what
 * shutdown does with work. To observe the spreading, BusyWorkers first holds workers inside a
 * task, so that new posts stay in their queues. TakeQueued then empties those queues and runs the
 * tasks on the test thread, where Recorder notes their ids per worker. Shutdown tests use
 * reference counts to show that dropped tasks are destroyed and not merely left unrun.
 */
#include <gtest/gtest.h>

#include <android/log.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "concurrency/BinarySemaphore.h"
#include "concurrency/CountDownLatch.h"
#include "concurrency/IdleWorkerSet.h"
#include "concurrency/KelvoraThreadManager.h"
#include "concurrency/Thread.h"
#include "support/LogCapture.h"

using kelvora_test::LogCapture;
using KelvoraNative::CountDownLatch;
using qv::KelvoraThreadManager;
using qv::Task;
using qv::details::BinarySemaphore;
using qv::details::IdleWorkerSet;

namespace {

// Far longer than any test, so no worker thread ends for idleness unless a test asks for it.
constexpr auto kNoIdleExit = std::chrono::milliseconds(1000000);
constexpr int kBoundSeconds = 30;

// Ids of the tasks that ran, in the order they ran.
class Recorder {
public:
    // The task keeps a pointer to this recorder, so the recorder must live until the task has run
    // or been destroyed.
    Task Make(int id)
    {
        return Task([this, id] {
            std::lock_guard<std::mutex> lock(mutex_);
            ids_.push_back(id);
        });
    }
    std::vector<int> Take()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Returns the ids and leaves the list empty, so the next call reports only what ran since.
        return std::exchange(ids_, {});
    }

private:
    std::mutex mutex_;
    std::vector<int> ids_;
};

// Keeps `count` workers of a pool inside a task until Release (or destruction).
class BusyWorkers {
public:
    // Returns only when all tasks have started. Each one blocks its worker, so they sit on
    // different workers; count must not exceed the size of the pool, or the wait below times out.
    BusyWorkers(KelvoraThreadManager& pool, size_t count) : state_(std::make_shared<State>(count))
    {
        for (size_t i = 0; i < count; i++) {
            // The task shares ownership of the state, so the latches stay valid even if this
            // object is destroyed before the task has left the gate.
            pool.EnqueueImpl(Task([state = state_] {
                {
                    std::lock_guard<std::mutex> lock(state->mutex);
                    // Noted before the count-down, so Workers() is complete once the constructor
                    // has returned.
                    state->workers.push_back(KelvoraThreadManager::CurrentWorkerIndex());
                }
                state->started.CountDown();
                state->gate.Wait();
            }));
        }
        EXPECT_TRUE(state_->started.Wait(kBoundSeconds));
    }
    // Declared after the pool in the tests, this object is destroyed first and opens the gate
    // before the pool's destructor waits for the blocked tasks.
    ~BusyWorkers() { Release(); }
    // May be called again by the destructor: a count-down on a latch already at 0 changes nothing.
    void Release() { state_->gate.CountDown(); }
    std::vector<size_t> Workers()
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->workers;
    }

private:
    struct State {
        explicit State(size_t count) : started(static_cast<int32_t>(count)) {}
        CountDownLatch started;
        CountDownLatch gate{1};
        std::mutex mutex;
        std::vector<size_t> workers;
    };
    std::shared_ptr<State> state_;
};

// Runs, on the calling thread, what was posted to each worker but not picked up yet.
std::vector<std::vector<int>> TakeQueued(KelvoraThreadManager& pool, Recorder& recorder)
{
    std::vector<std::vector<int>> perWorker;
    for (size_t i = 0; i < pool.MaxConcurrencyLevel(); i++) {
        // The workers have to be held busy meanwhile; a free worker could take tasks from its
        // queue before they are collected here.
        for (auto& task : pool.WorkerAt(i).TakeQueuedForTesting()) {
            task.Call();
        }
        // Taken after each worker's tasks, so entry i holds exactly the ids that were queued for
        // worker i, in queue order.
        perWorker.push_back(recorder.Take());
    }
    return perWorker;
}

// Posts a probe and returns the index of the worker that ran it. Moving the promise into the
// lambda makes it move-only, so Task has to accept callables that cannot be copied.
size_t RunAndReportWorker(KelvoraThreadManager& pool)
{
    std::promise<size_t> where;
    auto result = where.get_future();
    pool.EnqueueImpl(
        Task([where = std::move(where)]() mutable { where.set_value(KelvoraThreadManager::CurrentWorkerIndex()); }));
    EXPECT_EQ(result.wait_for(std::chrono::seconds(kBoundSeconds)), std::future_status::ready);
    return result.get();
}

using PerWorker = std::vector<std::vector<int>>;

}  // namespace

TEST(ThreadPoolParts, IdleWorkerSetScansAfterTheHintAndClaimsEachFlagOnce)
{
    IdleWorkerSet set(4);
    set.SetIdle(0);
    set.SetIdle(2);
    set.SetIdle(2);  // counted once
    set.SetIdle(3);
    // Idle are 0, 2 and 3. The scan starts at 3, finds it and clears its flag.
    EXPECT_EQ(set.FindIdleWorker(2), 3u);  // the hint itself is skipped
    EXPECT_EQ(set.FindIdleWorker(3), 0u);  // wraps around
    // Only 2 is still idle, but it is the hint and therefore never looked at. It can still be
    // claimed by name, as the next line shows.
    EXPECT_EQ(set.FindIdleWorker(2), IdleWorkerSet::kNone);
    EXPECT_TRUE(set.TryAcquireFlag(2));
    EXPECT_FALSE(set.TryAcquireFlag(2));
    EXPECT_EQ(set.FindIdleWorker(IdleWorkerSet::kNone), IdleWorkerSet::kNone);

    IdleWorkerSet six(6);
    for (size_t i = 0; i < 6; i++) six.SetIdle(i);
    std::vector<size_t> found;
    // From hint 4 the scan visits 5, 0 and 1 and stops at the requested three, which leaves 2, 3
    // and 4 idle.
    six.FindIdleWorkers(4, found, 3);
    EXPECT_EQ(found, (std::vector<size_t>{5, 0, 1}));
    found.clear();
    six.FindIdleWorkers(1, found, 10);  // limited by the three still idle
    EXPECT_EQ(found, (std::vector<size_t>{2, 3, 4}));
    six.SetActive(2);  // not idle any more: no effect on the count
    // If the call above had lowered the count for a worker that was not idle, the set could now
    // look empty and the search would miss worker 0.
    six.SetIdle(0);
    EXPECT_EQ(six.FindIdleWorker(IdleWorkerSet::kNone), 0u);
}

TEST(ThreadPoolParts, ThreadNamesAreCutToThePlatformLimit)
{
    struct Case {
        std::string given;
        std::string applied;
    };
    // The platform allows 15 characters plus the terminator. "Kelvora_Thread worker" is cut after
    // the 15th character, which is the space.
    const Case cases[] = {
        {"short", "short"},
        {"exactly_15_byte", "exactly_15_byte"},
        {"Kelvora_Thread worker", "Kelvora_Thread "},
    };
    for (const auto& c : cases) {
        std::string applied;
        // A thread of its own is renamed, so the test's thread keeps its name. It is joined at
        // once, before applied is read.
        std::thread([&] {
            qv::details::Thread::SetName(c.given);
            char name[64] = {};
            pthread_getname_np(pthread_self(), name, sizeof(name));
            applied = name;
        }).join();
        EXPECT_EQ(applied, c.applied) << c.given;
    }
}

TEST(ThreadPoolParts, BinarySemaphoreHoldsOnePermit)
{
    // The initial 5 is capped to one permit: the first acquire succeeds and the second fails.
    BinarySemaphore semaphore(5);
    EXPECT_TRUE(semaphore.TryAcquire());
    EXPECT_FALSE(semaphore.TryAcquire());
    // Releases do not add up either; after 3 and 1 there is again a single permit.
    semaphore.Release(3);
    semaphore.Release(1);
    EXPECT_TRUE(semaphore.TryAcquire());
    EXPECT_FALSE(semaphore.TryAcquire());
    // A deadline in the past must fail at once instead of blocking.
    EXPECT_FALSE(semaphore.TryAcquireUntil(std::chrono::steady_clock::now() - std::chrono::seconds(1)));

    // The permit is kept if the release comes first, so the result does not depend on which thread
    // is faster.
    std::thread releaser([&] { semaphore.Release(); });
    EXPECT_TRUE(semaphore.TryAcquireUntil(std::chrono::steady_clock::now() + std::chrono::seconds(kBoundSeconds)));
    releaser.join();
    std::thread second([&] { semaphore.Release(); });
    semaphore.Acquire();
    second.join();
}

TEST(ThreadPool, ProcessWidePoolHasSixWorkersAndTheSerialExecutor)
{
    auto& pool = KelvoraThreadManager::GetInstanceObj();
    EXPECT_EQ(&pool, &KelvoraThreadManager::GetInstanceObj());
    EXPECT_EQ(pool.Name(), "Kelvora_Thread");
    EXPECT_EQ(pool.MaxConcurrencyLevel(), 6u);
    EXPECT_EQ(pool.MaxWorkerIdleTime(), std::chrono::milliseconds(1000000));
    EXPECT_FALSE(pool.ShutdownRequested());
    EXPECT_EQ(pool.GetSerialThread(), KelvoraNative::SerialThread::GetInstance());
    EXPECT_LT(RunAndReportWorker(pool), 6u);
    // The test's own thread belongs to no pool, also after it has posted to one.
    EXPECT_EQ(KelvoraThreadManager::CurrentWorkerIndex(), KelvoraThreadManager::kNoWorker);
}

TEST(ThreadPool, FirstTaskFromOutsideGoesToTheIdleWorkerAtTheCallersVirtualId)
{
    LogCapture::Get().Clear();
    KelvoraThreadManager pool("Test_Pool", 6, kNoIdleExit);
    size_t created = 0;
    for (const auto& line : LogCapture::Get().Lines()) {
        // Adds 1 for each line that matches both tag and text; the sum must be 1, so the message
        // is logged once per pool.
        created += line.tag == "Kelvora_ThreadPool" && line.text == "KelvoraThreadManager create now";
    }
    EXPECT_EQ(created, 1u);
    // All workers are idle, so the start position decides: the posting thread's virtual id modulo
    // 6. Both sides use the id of this same thread.
    EXPECT_EQ(RunAndReportWorker(pool), qv::details::Thread::GetCurrentVirtualId() % 6);
}

TEST(ThreadPool, WithAllWorkersBusySinglePostsGoRoundRobin)
{
    KelvoraThreadManager pool("Test_Pool", 6, kNoIdleExit);
    BusyWorkers busy(pool, 6);
    auto workers = busy.Workers();
    std::sort(workers.begin(), workers.end());
    EXPECT_EQ(workers, (std::vector<size_t>{0, 1, 2, 3, 4, 5}));  // each blocker took its own idle worker
    Recorder recorder;
    for (int id = 0; id < 7; id++) {
        pool.EnqueueImpl(recorder.Make(id));
    }
    // Seven tasks on six workers: ids 0 to 5 go to workers 0 to 5, and id 6 wraps round to worker
    // 0.
    EXPECT_EQ(TakeQueued(pool, recorder), (PerWorker{{0, 6}, {1}, {2}, {3}, {4}, {5}}));
}

TEST(ThreadPool, OutsideBatchesAreSplitInOrderOrPostedOneByOne)
{
    struct Case {
        int size;
        PerWorker expected;
    };
    // A batch at least as large as the pool is cut into consecutive runs, the remainder going to
    // the first workers. For 14 tasks, 14 / 6 is 2 with 2 left over, so workers 0 and 1 get three
    // each and the others two.
    const Case cases[] = {
        {14, {{0, 1, 2}, {3, 4, 5}, {6, 7}, {8, 9}, {10, 11}, {12, 13}}},
        {7, {{0, 1}, {2}, {3}, {4}, {5}, {6}}},
        {6, {{0}, {1}, {2}, {3}, {4}, {5}}},
        {4, {{0}, {1}, {2}, {3}, {}, {}}},  // fewer than the workers: one by one, round-robin
    };
    for (const auto& c : cases) {
        // A fresh pool for each case, so that the round-robin position left by one batch cannot
        // shift the next.
        KelvoraThreadManager pool("Test_Pool", 6, kNoIdleExit);
        BusyWorkers busy(pool, 6);
        Recorder recorder;
        std::vector<Task> batch;
        for (int id = 0; id < c.size; id++) {
            batch.push_back(recorder.Make(id));
        }
        pool.EnqueueImpl(std::move(batch));
        EXPECT_EQ(TakeQueued(pool, recorder), c.expected) << "batch of " << c.size;
    }
}

TEST(ThreadPool, WorkerPostingToItselfRunsTheTaskNextOnTheSameWorker)
{
    KelvoraThreadManager pool("Test_Pool", 6, kNoIdleExit);
    CountDownLatch done(2);
    std::atomic<size_t> first{KelvoraThreadManager::kNoWorker};
    std::atomic<size_t> next{KelvoraThreadManager::kNoWorker};
    std::atomic<size_t> peer{KelvoraThreadManager::kNoWorker};
    std::atomic<bool> firstFinished{false};
    std::atomic<bool> nextSawFirstFinished{false};
    pool.EnqueueImpl(Task([&] {
        first = KelvoraThreadManager::CurrentWorkerIndex();
        // Posted while the worker's local queue is empty, so the task stays on this worker and
        // starts after the current one returns.
        pool.EnqueueImpl(Task([&] {
            next = KelvoraThreadManager::CurrentWorkerIndex();
            nextSawFirstFinished = firstFinished.load();
            done.CountDown();
        }));
        // The local queue is no longer empty: this one goes to the next idle worker.
        pool.EnqueueImpl(Task([&] {
            peer = KelvoraThreadManager::CurrentWorkerIndex();
            done.CountDown();
        }));
        // Set after both posts: the first nested task sees it only if it was queued and not run
        // inside EnqueueImpl.
        firstFinished = true;
    }));
    ASSERT_TRUE(done.Wait(kBoundSeconds));
    EXPECT_EQ(next.load(), first.load());
    EXPECT_TRUE(nextSawFirstFinished);
    // The other workers are idle, so the scan stops at the first index after the poster. For
    // worker 5 that wraps round to 0.
    EXPECT_EQ(peer.load(), (first.load() + 1) % 6);
}

TEST(ThreadPool, WorkerSharesFiveLocalTasksWithTwoIdlePeersAsTwoTwoOne)
{
    KelvoraThreadManager pool("Test_Pool", 3, kNoIdleExit);
    // Two of three workers are held, so the next task can only run on the third.
    BusyWorkers busy(pool, 2);
    Recorder recorder;
    CountDownLatch keptRan(1);
    std::atomic<size_t> poster{KelvoraThreadManager::kNoWorker};
    std::atomic<size_t> kept{KelvoraThreadManager::kNoWorker};
    pool.EnqueueImpl(Task([&] {
        size_t self = KelvoraThreadManager::CurrentWorkerIndex();
        poster = self;
        // The two busy peers are made to look idle, so that the shares stay in their queues.
        pool.MarkWorkerIdle((self + 1) % 3);
        pool.MarkWorkerIdle((self + 2) % 3);
        std::vector<Task> batch;
        for (int id = 0; id < 4; id++) {
            batch.push_back(recorder.Make(id));
        }
        // Put last in the batch because the poster keeps the tail. It reports its worker directly,
        // since it does run, while the other four stay queued.
        batch.push_back(Task([&] {
            kept = KelvoraThreadManager::CurrentWorkerIndex();
            keptRan.CountDown();
        }));
        pool.EnqueueImpl(std::move(batch));
    }));
    // Once the kept task has run, the batch has been handed out, and the blocked peers have not
    // touched their shares.
    ASSERT_TRUE(keptRan.Wait(kBoundSeconds));
    size_t self = poster.load();
    EXPECT_EQ(kept.load(), self);
    PerWorker queued = TakeQueued(pool, recorder);
    // Five tasks for three workers make shares of 2, 2 and 1. The peers are served first, starting
    // after the poster: ids 0 and 1, then 2 and 3.
    EXPECT_EQ(queued[(self + 1) % 3], (std::vector<int>{0, 1}));
    EXPECT_EQ(queued[(self + 2) % 3], (std::vector<int>{2, 3}));
    EXPECT_TRUE(queued[self].empty());
}

namespace {

// Counts down a latch when the thread that armed it ends.
struct ThreadEndSignal {
    CountDownLatch* latch = nullptr;
    ~ThreadEndSignal()
    {
        if (latch != nullptr) {
            latch->CountDown();
        }
    }
};
// Being thread-local, it is destroyed as its thread ends, which turns the end of a pool thread
// into a signal. Threads that never set the pointer stay silent.
thread_local ThreadEndSignal threadEnd;

}  // namespace

TEST(ThreadPool, IdleThreadEndsAndTheNextTaskStartsANewOne)
{
    // Declared before the pool, so the latch outlives any pool thread that may still count it
    // down.
    CountDownLatch ended(1);
    KelvoraThreadManager pool("Test_Pool", 1, std::chrono::milliseconds(20));
    std::promise<size_t> firstId;
    auto firstResult = firstId.get_future();
    pool.EnqueueImpl(Task([&ended, firstId = std::move(firstId)]() mutable {
        threadEnd.latch = &ended;
        firstId.set_value(qv::details::Thread::GetCurrentVirtualId());
    }));
    // Waiting for the real end of the thread, and not for a fixed time, guarantees that the second
    // post finds no thread running.
    ASSERT_TRUE(ended.Wait(kBoundSeconds));

    std::promise<std::pair<size_t, size_t>> second;
    auto secondResult = second.get_future();
    pool.EnqueueImpl(Task([second = std::move(second)]() mutable {
        second.set_value({KelvoraThreadManager::CurrentWorkerIndex(), qv::details::Thread::GetCurrentVirtualId()});
    }));
    ASSERT_EQ(secondResult.wait_for(std::chrono::seconds(kBoundSeconds)), std::future_status::ready);
    auto [worker, id] = secondResult.get();
    // The worker's place in the pool is reused, but the virtual id differs, so a new thread serves
    // it.
    EXPECT_EQ(worker, 0u);
    EXPECT_NE(id, firstResult.get());
}

TEST(ThreadPool, ShutdownWaitsForTheRunningTaskAndDropsEveryLaterPost)
{
    LogCapture::Get().Clear();
    {
        KelvoraThreadManager pool("Test_Pool", 2, kNoIdleExit);
        CountDownLatch started(1);
        CountDownLatch gate(1);
        std::atomic<bool> runningFinished{false};
        pool.EnqueueImpl(Task([&] {
            started.CountDown();
            gate.Wait();
            runningFinished = true;
        }));
        ASSERT_TRUE(started.Wait(kBoundSeconds));
        bool finishedBeforeShutdownReturned = false;
        // Shutdown blocks until the running task is finished, and that task waits for the gate, so
        // it is called from a second thread. Whether the gate opens before or after the call, the
        // task must be finished when it returns.
        std::thread stopper([&] {
            pool.Shutdown();
            finishedBeforeShutdownReturned = runningFinished.load();
        });
        gate.CountDown();
        stopper.join();
        EXPECT_TRUE(finishedBeforeShutdownReturned);
        EXPECT_TRUE(pool.ShutdownRequested());

        auto token = std::make_shared<int>(0);
        std::atomic<int> ran{0};
        pool.EnqueueImpl(Task([token, &ran] { ran++; }));
        std::vector<Task> batch;
        for (int i = 0; i < 3; i++) {
            batch.push_back(Task([token, &ran] { ran++; }));
        }
        pool.EnqueueImpl(std::move(batch));
        // Each task held a copy of the token. A count of 1 means that no queue kept a task after
        // the refused posts.
        EXPECT_EQ(token.use_count(), 1);  // every posted task was destroyed already
        EXPECT_EQ(ran.load(), 0);
        pool.Shutdown();
    }
    struct Expected {
        const char* text;
        size_t count;
    };
    // Only the first of the three shutdowns does the work, so the worker lines appear once and the
    // early return twice. The "2" in the worker lines matches the pool's two workers.
    const Expected expected[] = {
        {"Shutdown now", 3},  // two calls and the destructor's
        {"Shutdown abort return", 2},
        {"Shutdown Shutdown worker now:2", 1},
        {"Shutdown Shutdown worker end:2", 1},
        {"destroy KelvoraThreadManager now", 1},
        {"destroy KelvoraThreadManager end", 1},
        {"destroy ThreadPoolWorker now:", 2},
    };
    for (const auto& e : expected) {
        EXPECT_EQ(LogCapture::Get().Count("Kelvora_ThreadPool", e.text), e.count) << e.text;
    }
    EXPECT_TRUE(LogCapture::Get().Contains("Shutdown["));  // function and line prefix
}

TEST(ThreadPool, ShutdownFromATaskDropsTheWorkQueuedBehindIt)
{
    // The tokens are owned outside the pool's block, so they can still be counted after the pool
    // is gone.
    auto localToken = std::make_shared<int>(0);
    auto globalToken = std::make_shared<int>(0);
    std::atomic<int> ran{0};
    // Starts at -1, a value use_count cannot give, so a check that never ran is not taken for a
    // result.
    std::atomic<long> lateUseCount{-1};
    CountDownLatch gate(1);
    CountDownLatch done(1);
    {
        KelvoraThreadManager pool("Test_Pool", 1, kNoIdleExit);
        pool.EnqueueImpl(Task([&] {
            pool.EnqueueImpl(Task([localToken, &ran] { ran++; }));  // local queue of this worker
            // Holds the task until the second one has been posted, so that both queues have
            // something to drop at shutdown.
            gate.Wait();
            // Called on the pool's only worker, this must not wait for the calling task itself;
            // otherwise done would never be counted down.
            pool.Shutdown();
            auto late = std::make_shared<int>(0);
            pool.EnqueueImpl(Task([late, &ran] { ran++; }));
            // A count of 1 shows that the refused task was destroyed before EnqueueImpl returned.
            lateUseCount = late.use_count();
            done.CountDown();
        }));
        pool.EnqueueImpl(Task([globalToken, &ran] { ran++; }));  // all busy: this worker's global queue
        gate.CountDown();
        ASSERT_TRUE(done.Wait(kBoundSeconds));
    }
    // Checked after the pool's destructor, when no thread is left that could still run or hold one
    // of the tasks.
    EXPECT_EQ(ran.load(), 0);
    EXPECT_EQ(lateUseCount.load(), 1);
    EXPECT_EQ(localToken.use_count(), 1);
    EXPECT_EQ(globalToken.use_count(), 1);
}

TEST(ThreadPool, PoolWithoutWorkersIsRefused)
{
    // The constructor has to throw, so no pool object ever exists to which a post could be made
    // without a worker to take it.
    EXPECT_THROW(KelvoraThreadManager("Test_Pool", 0, kNoIdleExit), std::invalid_argument);
}

TEST(ThreadPool, FailingTaskIsLoggedAndTheWorkerGoesOn)
{
    LogCapture::Get().Clear();
    KelvoraThreadManager pool("Test_Pool", 1, kNoIdleExit);
    pool.EnqueueImpl(Task([] { throw std::runtime_error("boom"); }));
    // The only worker has to survive the exception to run this probe. As it runs after the failing
    // task, the error has been logged by the time the lines are counted.
    EXPECT_LT(RunAndReportWorker(pool), 1u);
    size_t logged = 0;
    for (const auto& line : LogCapture::Get().Lines()) {
        logged += line.tag == "Kelvora_ThreadPool" && line.priority == ANDROID_LOG_ERROR &&
                  line.text.find("task failed: boom") != std::string::npos;
    }
    EXPECT_EQ(logged, 1u);
}

TEST(ThreadPool, TaskOfOnePoolPostingToAnotherRunsOnTheOther)
{
    // Each pool has one worker with index 0, so indices cannot tell the two apart. The thread ids
    // are compared instead.
    KelvoraThreadManager first("Test_Pool", 1, kNoIdleExit);
    KelvoraThreadManager second("Test_Pool", 1, kNoIdleExit);
    std::promise<std::pair<size_t, size_t>> ids;
    auto result = ids.get_future();
    first.EnqueueImpl(Task([&second, ids = std::move(ids)]() mutable {
        size_t poster = qv::details::Thread::GetCurrentVirtualId();
        // The posting thread is a worker, but of the first pool, so the task must not land in its
        // own local queue. The promise is moved on into the inner task, which reports both ids.
        second.EnqueueImpl(Task([poster, ids = std::move(ids)]() mutable {
            ids.set_value({poster, qv::details::Thread::GetCurrentVirtualId()});
        }));
    }));
    ASSERT_EQ(result.wait_for(std::chrono::seconds(kBoundSeconds)), std::future_status::ready);
    auto [poster, runner] = result.get();
    EXPECT_NE(poster, runner);
}
