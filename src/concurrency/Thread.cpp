#define LOG_TAG "Kelvora_ThreadPool"

#include "concurrency/Thread.h"

#include <pthread.h>

#include <atomic>

namespace qv::details {

void Thread::SetName(const std::string& name)
{
    // The platform refuses a name longer than its limit instead of cutting it.
    (void)pthread_setname_np(pthread_self(), name.substr(0, kMaxNameBytes).c_str());
}

unsigned Thread::HardwareConcurrency()
{
    unsigned count = std::thread::hardware_concurrency();
    return count == 0 ? 8 : count;
}

size_t Thread::GenerateThreadId()
{
    static std::atomic<size_t> next{0};
    return next.fetch_add(1, std::memory_order_relaxed);
}

size_t Thread::GetCurrentVirtualId()
{
    thread_local const size_t id = GenerateThreadId();
    return id;
}

}  // namespace qv::details
