#define LOG_TAG "binder_pool"

#include "kelvora_platform/BinderThreadPool.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <thread>

#include "base/Log.h"
#include "kelvora_platform/Node.h"

namespace kelvora::platform {

namespace {
constexpr size_t kMaxThreads = 15;
thread_local bool t_onBinderThread = false;
}  // namespace

BinderThreadPool& BinderThreadPool::Get()
{
    static BinderThreadPool* pool = new BinderThreadPool();  // never destroyed: threads outlive exit
    return *pool;
}

bool BinderThreadPool::OnBinderThread() { return t_onBinderThread; }

bool BinderThreadPool::Call(const std::shared_ptr<Node>& target, std::function<void()> job)
{
    if (target == nullptr || !target->Alive()) return false;
    struct State {
        bool done = false;  // guarded by the pool's mutex
        bool ran = false;   // guarded by the pool's mutex
    };
    // Shared, because a caller that leaves on the target's death can return before the job writes
    // its result.
    auto state = std::make_shared<State>();
    KelvoraNative::MutexLock lock(mutex_);
    EnqueueLocked([this, target, state, job = std::move(job)] {
        bool ran = false;
        if (target->Alive()) {
            try {
                job();
            } catch (...) {
                KLOGE("a binder call threw; it is answered as a failed transaction");
            }
            // A job that threw counts as run, so Transact answers STATUS_OK; the reply in
            // internal::Call then stays null, which reads as EX_TRANSACTION_FAILED.
            ran = true;
        }
        KelvoraNative::MutexLock doneLock(mutex_);
        state->done = true;
        state->ran = ran;
        changed_.notify_all();
    });
    changed_.wait(lock.Unique(), [&] {
        mutex_.AssertHeld();
        return state->done || !target->Alive();
    });
    return state->done && state->ran;
}

void BinderThreadPool::Post(std::function<void()> job)
{
    KelvoraNative::MutexLock lock(mutex_);
    EnqueueLocked(std::move(job));
}

void BinderThreadPool::TargetDied()
{
    KelvoraNative::MutexLock lock(mutex_);
    // Holding the mutex keeps the wake-up from falling between a waiter's check and its sleep,
    // where it would be lost.
    changed_.notify_all();
}

bool BinderThreadPool::WaitIdle(std::chrono::milliseconds timeout)
{
    if (OnBinderThread()) {
        KLOGE("WaitBinderIdle called on a binder thread, which would wait for itself");
        return false;
    }
    KelvoraNative::MutexLock lock(mutex_);
    return changed_.wait_for(lock.Unique(), timeout, [this] {
        mutex_.AssertHeld();
        return queue_.empty() && running_ == 0;
    });
}

size_t BinderThreadPool::ThreadCount()
{
    KelvoraNative::MutexLock lock(mutex_);
    return threads_;
}

void BinderThreadPool::EnqueueLocked(std::function<void()> job)
{
    queue_.push_back(std::move(job));
    // A worker that was notified but has not woken still counts as idle, and its job is still
    // queued, so the sizes are compared: with 1 idle worker and 2 queued jobs, another thread is
    // wanted.
    if (queue_.size() <= idle_) {
        work_.notify_one();
        return;
    }
    // Binder threads may go past kMaxThreads: if all 15 waited in nested calls, no worker would be
    // left to run what they wait for.
    if (threads_ >= kMaxThreads && !OnBinderThread()) return;  // the next free worker takes it
    try {
        std::thread(&BinderThreadPool::Work, this).detach();
        ++threads_;
    } catch (const std::exception& e) {
        KLOGE("cannot start a binder thread: %s (%zu running)", e.what(), threads_);
    }
}

void BinderThreadPool::Work()
{
    t_onBinderThread = true;
    size_t number = 0;
    {
        KelvoraNative::MutexLock lock(mutex_);
        number = threads_;
    }
    char name[16];
    // Cut to 15 characters plus the terminator, the most Linux accepts for a thread name; the
    // number is in hex, so 10 shows as A.
    snprintf(name, sizeof(name), "binder:%d_%zX", static_cast<int>(getpid()), number);
    pthread_setname_np(pthread_self(), name);

    KelvoraNative::MutexLock lock(mutex_);
    for (;;) {
        ++idle_;
        work_.wait(lock.Unique(), [this] {
            mutex_.AssertHeld();
            return !queue_.empty();
        });
        --idle_;
        std::function<void()> job = std::move(queue_.front());
        queue_.pop_front();
        ++running_;
        lock.Unique().unlock();
        try {
            job();
        } catch (const std::exception& e) {
            KLOGE("a binder job threw: %s", e.what());
        } catch (...) {
            KLOGE("a binder job threw");
        }
        job = nullptr;  // drop what it holds before counting it finished
        lock.Unique().lock();
        --running_;
        changed_.notify_all();
    }
}

}  // namespace kelvora::platform
