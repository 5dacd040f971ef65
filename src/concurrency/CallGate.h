// Lets calls from other threads (binder notices, pool tasks) into an object pass only while the
// object lives. The owner closes the gate first thing in its destructor: Close waits for the calls
// already inside, and every later Enter fails, so a notice that arrives during or after the
// destruction never touches freed memory. Held by shared_ptr by the owner and by whatever calls
// in. Thread-safe; a call that passed the gate must not close it (it would wait for itself).
#pragma once

#include <condition_variable>
#include <cstddef>

#include "base/Mutex.h"

namespace KelvoraNative {

class CallGate {
public:
    // Proof of being inside; leaving the scope lets the owner's Close go on. Move-only.
    class Pass {
    public:
        explicit Pass(CallGate* gate) noexcept : gate_(gate) {}
        Pass(Pass&& other) noexcept : gate_(other.gate_) { other.gate_ = nullptr; }
        Pass& operator=(Pass&&) = delete;
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;
        ~Pass();
        explicit operator bool() const noexcept { return gate_ != nullptr; }

    private:
        CallGate* gate_;
    };

    CallGate() = default;
    CallGate(const CallGate&) = delete;
    CallGate& operator=(const CallGate&) = delete;

    // An empty pass once the gate is closed.
    Pass Enter();
    void Close();

private:
    void Leave();

    Mutex mutex_;
    std::condition_variable left_;
    bool open_ GUARDED_BY(mutex_) = true;
    size_t inside_ GUARDED_BY(mutex_) = 0;
};

}  // namespace KelvoraNative
