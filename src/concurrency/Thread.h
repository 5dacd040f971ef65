// qv::details::Thread: a thin wrapper of a platform thread, with the naming and the per-thread
// virtual ids the pool uses to spread work. Joining is the owner's job, as for std::thread.
#pragma once

#include <cstddef>
#include <string>
#include <thread>
#include <utility>

namespace qv::details {

class Thread {
public:
    Thread() noexcept = default;
    template <typename F>
    explicit Thread(F&& body) : thread_(std::forward<F>(body))
    {
    }
    Thread(Thread&&) noexcept = default;
    Thread& operator=(Thread&&) noexcept = default;

    bool joinable() const noexcept { return thread_.joinable(); }
    void join() { thread_.join(); }
    void detach() { thread_.detach(); }
    std::thread::id GetId() const noexcept { return thread_.get_id(); }

    // The longest thread name the platform applies, in bytes.
    static constexpr size_t kMaxNameBytes = 15;

    // Names the calling thread with the first kMaxNameBytes bytes of `name`.
    static void SetName(const std::string& name);
    // Hardware threads, or 8 when the platform does not say.
    static unsigned HardwareConcurrency();
    // The next value of a process-wide counter.
    static size_t GenerateThreadId();
    // The calling thread's id, drawn from GenerateThreadId on first use.
    static size_t GetCurrentVirtualId();

private:
    std::thread thread_;
};

}  // namespace qv::details
