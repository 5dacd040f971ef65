#define LOG_TAG "Kelvora_ThreadPool"

#include "concurrency/BinarySemaphore.h"

namespace qv::details {

BinarySemaphore::BinarySemaphore(int64_t initial) : available_(initial != 0) {}

void BinarySemaphore::Release(int64_t /*n*/)
{
    bool wasAvailable;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        wasAvailable = available_;
        available_ = true;
    }
    if (!wasAvailable) {
        condition_.notify_one();
    }
}

void BinarySemaphore::Acquire()
{
    std::unique_lock<std::mutex> lock(mutex_);
    condition_.wait(lock, [this] { return available_; });
    available_ = false;
}

bool BinarySemaphore::TryAcquire()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!available_) {
        return false;
    }
    available_ = false;
    return true;
}

bool BinarySemaphore::TryAcquireUntilImpl(
    const std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>& deadline)
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (!available_ && std::chrono::system_clock::now() < deadline) {
        condition_.wait_until(lock, deadline);
    }
    if (!available_) {
        return false;
    }
    available_ = false;
    return true;
}

}  // namespace qv::details
