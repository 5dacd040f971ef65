// The binder threads of the process, as far as the awareness SDK needs them: notices posted for one
// target run one after another in posting order (as a device delivers one-way calls to one binder
// object), notices for different targets run in parallel. Up to kMaxThreads threads named
// "binder:<pid>_<n>" start on demand; they are detached and the object is never destroyed, so exit
// order cannot matter. Thread-safe; a job must not throw.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <utility>

namespace sentio::internal {

class BinderThreads {
public:
    static constexpr size_t kMaxThreads = 4;

    static BinderThreads& Get();

    void Post(const void* target, std::function<void()> job);
    // False when `timeout` passed with work still queued or running.
    bool WaitIdle(std::chrono::milliseconds timeout);
    static bool OnBinderThread();

private:
    BinderThreads() = default;
    void Loop();
    // The first queued job whose target has none running; end() when there is none.
    std::deque<std::pair<const void*, std::function<void()>>>::iterator NextLocked();

    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable idle_;
    // State below is guarded by mutex_.
    std::deque<std::pair<const void*, std::function<void()>>> queue_;
    std::set<const void*> running_;  // targets with a job in progress
    size_t threads_ = 0;
    size_t waiting_ = 0;  // threads waiting for work
};

}  // namespace sentio::internal
