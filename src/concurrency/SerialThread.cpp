// The serial executor writes its lines without a tag.
#define LOG_TAG nullptr

#include "concurrency/SerialThread.h"

#include <unistd.h>

#include "base/Log.h"

namespace KelvoraNative {

SerialThread* SerialThread::GetInstance()
{
    // Stopped at exit, but its memory is never released: threads the library does not own may
    // still enqueue while the process ends (or while work of the executor ends it), and must then
    // find a stopped executor rather than a destroyed one.
    struct StopAtExit {
        SerialThread& executor;
        ~StopAtExit() { executor.Stop(); }
    };
    static SerialThread* const instance = new SerialThread();
    static StopAtExit stopAtExit{*instance};
    return instance;
}

std::unique_ptr<SerialThread> SerialThread::CreateForTesting()
{
    return std::unique_ptr<SerialThread>(new SerialThread());
}

SerialThread::SerialThread()
{
    workers.emplace_back([this] { WorkLoop(); });
}

SerialThread::~SerialThread() { Stop(); }

void SerialThread::Stop()
{
    if (destroyed.exchange(true, std::memory_order_relaxed)) {
        KLOGI_PLAIN("SerialThread had destored already");
        return;
    }
    KLOGI_PLAIN("SerialThread destory now");
    std::queue<std::function<void()>> dropped;
    {
        MutexLock lock(mutex);
        tasks.swap(dropped);
        stop = true;
    }
    // Outside the lock: a dropped task's captures may enqueue again while they are destroyed.
    dropped = {};
    condition.notify_all();
    for (auto& worker : workers) {
        if (!worker.joinable()) {
            continue;
        }
        if (worker.get_id() == std::this_thread::get_id()) {
            // Stopped by work of this executor that ends the process (exit() runs the destructors
            // of statics on the calling thread): that work never returns, so the thread is let go.
            worker.detach();
            continue;
        }
        worker.join();
    }
}

void SerialThread::LogEnqueueOnStoppedLocked() { KLOGE_PLAIN("enqueue on stopped SerialThread"); }

void SerialThread::WorkLoop()
{
    for (;;) {
        std::queue<std::function<void()>> batch;
        {
            MutexLock lock(mutex);
            condition.wait(lock.Unique(), [this] {
                mutex.AssertHeld();  // the wait calls the predicate with the lock held
                return stop || !tasks.empty();
            });
            if (stop) {
                KLOGI_PLAIN("SerialThread thread exit:%u", static_cast<unsigned>(gettid()));
                return;
            }
            batch.swap(tasks);
        }
        while (!batch.empty()) {
            std::function<void()> task = std::move(batch.front());
            batch.pop();
            task();
        }
    }
}

}  // namespace KelvoraNative
