// The library's one lifetime guard: a call from another thread (a binder notice, a callback record,
// a pool task) reaches an object only while it lives, and the object's destructor waits for the
// calls already inside. The owner closes the gate first thing in its destructor: Close waits for
// the passes still held, and every later Enter fails, so a call that arrives during or after the
// destruction never touches freed memory. The gate is held by shared_ptr by the owner and by
// whatever calls in (or by value, when only the owner's own members call through it).
// Thread-safe; any thread may enter, nest passes or close. A call that holds a pass must not close
// its gate (it would wait for itself), so a callback never destroys the owner it runs on.
//
//     Owner::Owner() : gate(std::make_shared<CallGate>())
//     {
//         std::shared_ptr<CallGate> in = gate;
//         record->onEvent = [in, self = this](int value) {
//             if (CallGate::Pass pass = in->Enter()) {
//                 self->OnEvent(value);  // `self` is valid while the pass is held
//             }
//         };
//     }
//     Owner::~Owner() { gate->Close(); }  // first thing: waits for OnEvent calls inside
//
// Run(fn) is the same in one line, and answers whether fn ran.
//
// Death notices follow the same rule, whatever the platform keeps: what the binder holds never
// points at the bare client. A recipient object (HIDL, the awareness SDK) holds the client's gate
// beside the client pointer and enters the gate before it touches the client. A bare NDK cookie is
// a number from CookieFor, which the notice turns back into its client with EnterCookie: the number
// is known only while the gate is open, so a notice that comes while or after the client goes, or
// one naming a client since replaced at the same address, finds nothing.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <utility>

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

    // A gate made closed is opened by Open once what it guards is in place.
    explicit CallGate(bool open = true) : open_(open) {}
    ~CallGate();
    CallGate(const CallGate&) = delete;
    CallGate& operator=(const CallGate&) = delete;

    // A pass that lets the caller reach the owner; an empty pass once the gate is closed.
    Pass Enter();
    // Runs fn() inside the gate and answers true; false, without running it, once the gate is closed.
    template <typename F>
    bool Run(F&& fn)
    {
        const Pass pass = Enter();
        if (!pass) {
            return false;
        }
        std::forward<F>(fn)();
        return true;
    }
    // Whether the gate is still open; only a hint, as it may close right after.
    bool IsOpen();
    // Turns later calls away and waits until no pass is held.
    void Close();
    // Lets calls in again after a Close, for an owner that puts what they reach in place again.
    void Open();

    // A death-link cookie naming `owner` behind this gate; a number, never an address, known until
    // the gate is destroyed (and passing only while it is open). Null once the gate is closed.
    void* CookieFor(void* owner);
    // The pass for the gate a cookie names, with `owner` set to its owner; an empty pass (and a
    // null owner) for a cookie whose gate has closed or that was never made.
    static Pass EnterCookie(void* cookie, void*& owner);

private:
    void Leave();

    Mutex mutex_;
    std::condition_variable left_;
    bool open_ GUARDED_BY(mutex_);
    size_t inside_ GUARDED_BY(mutex_) = 0;
    bool madeCookies_ GUARDED_BY(mutex_) = false;
};

}  // namespace KelvoraNative
