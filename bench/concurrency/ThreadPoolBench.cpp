// Short-task throughput and post-to-run latency of KelvoraThreadManager against a plain
// mutex-and-condition-variable queue served by the same number of threads.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "concurrency/KelvoraThreadManager.h"

namespace {

// Sizes both pools and is also the number of chains in PostsFromInside, so changing it alters the
// load as well as the pools.
constexpr size_t kWorkers = 6;

// One shared queue, one mutex, one condition variable, kWorkers threads.
class MutexQueuePool {
public:
    explicit MutexQueuePool(size_t workers)
    {
        for (size_t i = 0; i < workers; i++) {
            // Threads start in the constructor body, when the mutex, condition variable, queue and
            // stop flag that Loop uses are already built.
            threads_.emplace_back([this] { Loop(); });
        }
    }
    ~MutexQueuePool()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Set under the mutex so that a worker cannot test the flag, miss the notification and
            // then sleep forever, which would block the join below.
            stop_ = true;
        }
        condition_.notify_all();
        for (auto& t : threads_) t.join();
    }
    void Post(qv::Task task)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back(std::move(task));
        }
        // Notifying after the lock is released lets the woken worker take the mutex without first
        // waiting for the poster.
        condition_.notify_one();
    }
    void PostBatch(std::vector<qv::Task> tasks)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto& task : tasks) queue_.push_back(std::move(task));
        }
        // A batch can hold work for several workers, and one notification would wake just one of
        // them.
        condition_.notify_all();
    }

private:
    void Loop()
    {
        for (;;) {
            qv::Task task;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                condition_.wait(lock, [this] { return stop_ || !queue_.empty(); });
                // The wait ends with an empty queue only when stop_ is set, so tasks already
                // queued are still run: with three waiting at shutdown, all three are called
                // before the workers leave.
                if (queue_.empty()) {
                    return;
                }
                task = std::move(queue_.front());
                queue_.pop_front();
            }
            // Runs without the lock, so other workers can take tasks meanwhile and a task may
            // itself call Post. Holding the non-recursive mutex here would deadlock on such a
            // post.
            task.Call();
        }
    }

    std::mutex mutex_;
    std::condition_variable condition_;
    std::deque<qv::Task> queue_;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

// Gives the library's pool the same Post and PostBatch as MutexQueuePool, so one benchmark
// template drives both.
class KelvoraPool {
public:
    KelvoraPool() : pool_("Bench_Pool", kWorkers, std::chrono::milliseconds(1000000)) {}
    void Post(qv::Task task) { pool_.EnqueueImpl(std::move(task)); }
    void PostBatch(std::vector<qv::Task> tasks) { pool_.EnqueueImpl(std::move(tasks)); }

private:
    qv::KelvoraThreadManager pool_;
};

// One pool per type, built on first use and shared by all benchmarks of that type until exit. Each
// benchmark fetches it before its loop, which keeps thread creation out of the timings.
template <typename Pool>
Pool& Instance()
{
    static Pool pool;
    return pool;
}
// Needed because MutexQueuePool has no default constructor for the general template to use.
template <>
MutexQueuePool& Instance<MutexQueuePool>()
{
    static MutexQueuePool pool(kWorkers);
    return pool;
}

// Lets the benchmark thread wait until `count` tasks have finished.
class Completion {
public:
    void Reset(int64_t count) { remaining_.store(count); }
    void Done()
    {
        // fetch_sub returns the value before the decrement, so with three tasks the calls see 3, 2
        // and 1, and only the one that sees 1 notifies. It takes the mutex so the notification
        // cannot fall between Wait's test and its sleep.
        if (remaining_.fetch_sub(1) == 1) {
            std::lock_guard<std::mutex> lock(mutex_);
            condition_.notify_one();
        }
    }
    void Wait()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        condition_.wait(lock, [this] { return remaining_.load() == 0; });
    }

private:
    std::atomic<int64_t> remaining_{0};
    std::mutex mutex_;
    std::condition_variable condition_;
};

template <typename Pool>
void SinglePostsFromOutside(benchmark::State& state)
{
    Pool& pool = Instance<Pool>();
    const int64_t tasks = state.range(0);
    Completion done;
    for (auto _ : state) {
        // Must precede the first post: a task may finish while later ones are still being posted,
        // and a later Reset would erase its count and leave Wait hanging.
        done.Reset(tasks);
        for (int64_t i = 0; i < tasks; i++) {
            pool.Post(qv::Task([&done] { done.Done(); }));
        }
        done.Wait();
    }
    state.SetItemsProcessed(state.iterations() * tasks);
}

template <typename Pool>
void BatchFromOutside(benchmark::State& state)
{
    Pool& pool = Instance<Pool>();
    const int64_t tasks = state.range(0);
    Completion done;
    for (auto _ : state) {
        done.Reset(tasks);
        // Building the batch is inside the timed loop, so the cost of creating the tasks counts
        // here as it does for single posts.
        std::vector<qv::Task> batch;
        batch.reserve(static_cast<size_t>(tasks));
        for (int64_t i = 0; i < tasks; i++) {
            batch.emplace_back([&done] { done.Done(); });
        }
        pool.PostBatch(std::move(batch));
        done.Wait();
    }
    state.SetItemsProcessed(state.iterations() * tasks);
}

// Six chains; each task posts the next task of its chain from inside the pool.
template <typename Pool>
struct Chain {
    static void Step(Pool& pool, Completion& done, std::atomic<int64_t>& left)
    {
        done.Done();
        if (left.fetch_sub(1) > 1) {
            pool.Post(qv::Task([&pool, &done, &left] { Step(pool, done, left); }));
        }
    }
};

template <typename Pool>
void PostsFromInside(benchmark::State& state)
{
    Pool& pool = Instance<Pool>();
    // Integer division: 60,000 tasks over six workers give 10,000 per chain. The totals below
    // multiply back from perChain, so a remainder would not be counted as work.
    const int64_t perChain = state.range(0) / static_cast<int64_t>(kWorkers);
    Completion done;
    // Sized once at construction, because atomics can be neither copied nor moved and the vector
    // could not grow.
    std::vector<std::atomic<int64_t>> left(kWorkers);
    for (auto _ : state) {
        done.Reset(perChain * static_cast<int64_t>(kWorkers));
        for (auto& l : left) {
            l.store(perChain);
            pool.Post(qv::Task([&pool, &done, &l] { Chain<Pool>::Step(pool, done, l); }));
        }
        done.Wait();
    }
    state.SetItemsProcessed(state.iterations() * perChain * static_cast<int64_t>(kWorkers));
}

// Time from a post on an outside thread to the start of the task, with the pool idle.
template <typename Pool>
void PostToRunLatency(benchmark::State& state)
{
    Pool& pool = Instance<Pool>();
    Completion done;
    for (auto _ : state) {
        std::atomic<int64_t> startedNs{0};
        done.Reset(1);
        const auto posted = std::chrono::steady_clock::now();
        pool.Post(qv::Task([&] {
            // Stored before Done, so the value is there when Wait returns. The task refers to
            // locals of this iteration, which Wait keeps in scope until then.
            startedNs.store((std::chrono::steady_clock::now() - posted).count());
            done.Done();
        }));
        done.Wait();
        // The stored count is in clock ticks, nanoseconds in the common standard libraries, while
        // SetIterationTime takes seconds: 5000 becomes 0.000005. The wake-up of the waiting thread
        // is not included.
        state.SetIterationTime(static_cast<double>(startedNs.load()) * 1e-9);
    }
}

}  // namespace

// Real time is used because the tasks run on pool threads while the benchmark thread sleeps, so
// its own CPU time would miss them.
BENCHMARK_TEMPLATE(SinglePostsFromOutside, KelvoraPool)->Arg(10000)->UseRealTime();
BENCHMARK_TEMPLATE(SinglePostsFromOutside, MutexQueuePool)->Arg(10000)->UseRealTime();
BENCHMARK_TEMPLATE(BatchFromOutside, KelvoraPool)->Arg(60)->Arg(10000)->UseRealTime();
BENCHMARK_TEMPLATE(BatchFromOutside, MutexQueuePool)->Arg(60)->Arg(10000)->UseRealTime();
BENCHMARK_TEMPLATE(PostsFromInside, KelvoraPool)->Arg(60000)->UseRealTime();
BENCHMARK_TEMPLATE(PostsFromInside, MutexQueuePool)->Arg(60000)->UseRealTime();
BENCHMARK_TEMPLATE(PostToRunLatency, KelvoraPool)->UseManualTime();
BENCHMARK_TEMPLATE(PostToRunLatency, MutexQueuePool)->UseManualTime();
