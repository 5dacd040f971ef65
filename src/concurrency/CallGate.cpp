#include "concurrency/CallGate.h"

#include <cstdint>
#include <unordered_map>

namespace KelvoraNative {

namespace {

// The cookies handed to death links and the gates they name. Never destroyed, so a notice during
// the process's exit still finds it; a gate takes its own cookies out when it is destroyed.
struct Cookies {
    struct Entry {
        CallGate* gate;
        void* owner;
    };
    Mutex mutex;
    uintptr_t next GUARDED_BY(mutex) = 1;
    std::unordered_map<uintptr_t, Entry> entries GUARDED_BY(mutex);
};

Cookies& AllCookies()
{
    static Cookies* cookies = new Cookies();
    return *cookies;
}

}  // namespace

CallGate::Pass::~Pass()
{
    if (gate_ != nullptr) {
        gate_->Leave();
    }
}

CallGate::~CallGate()
{
    bool made = false;
    {
        MutexLock lock(mutex_);
        made = madeCookies_;
    }
    if (!made) {
        return;
    }
    Cookies& cookies = AllCookies();
    MutexLock lock(cookies.mutex);
    for (auto it = cookies.entries.begin(); it != cookies.entries.end();) {
        it = it->second.gate == this ? cookies.entries.erase(it) : std::next(it);
    }
}

CallGate::Pass CallGate::Enter()
{
    MutexLock lock(mutex_);
    if (!open_) {
        return Pass(nullptr);
    }
    inside_++;
    return Pass(this);
}

bool CallGate::IsOpen()
{
    MutexLock lock(mutex_);
    return open_;
}

void CallGate::Leave()
{
    MutexLock lock(mutex_);
    if (--inside_ == 0) {
        left_.notify_all();
    }
}

void CallGate::Close()
{
    MutexLock lock(mutex_);
    // Closed before the wait, so that inside_ can only fall from here and the wait cannot be
    // prolonged by new calls.
    open_ = false;
    left_.wait(lock.Unique(), [this] {
        mutex_.AssertHeld();
        return inside_ == 0;
    });
}

void CallGate::Open()
{
    MutexLock lock(mutex_);
    open_ = true;
}

void* CallGate::CookieFor(void* owner)
{
    {
        MutexLock lock(mutex_);
        if (!open_) {
            return nullptr;
        }
        madeCookies_ = true;
    }
    Cookies& cookies = AllCookies();
    MutexLock lock(cookies.mutex);
    const uintptr_t cookie = cookies.next++;
    cookies.entries.emplace(cookie, Cookies::Entry{this, owner});
    return reinterpret_cast<void*>(cookie);
}

CallGate::Pass CallGate::EnterCookie(void* cookie, void*& owner)
{
    owner = nullptr;
    Cookies& cookies = AllCookies();
    // Entered under the table's lock: the gate cannot be destroyed meanwhile.
    MutexLock lock(cookies.mutex);
    auto it = cookies.entries.find(reinterpret_cast<uintptr_t>(cookie));
    if (it == cookies.entries.end()) {
        return Pass(nullptr);
    }
    Pass pass = it->second.gate->Enter();
    if (pass) {
        owner = it->second.owner;
    }
    return pass;
}

}  // namespace KelvoraNative
