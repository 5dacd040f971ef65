/*
 * Collects posted records in a list under a mutex and wakes waiting threads after each one is
 * added.
 */
#include "drx/DRXRecorder.h"

#include "drx/DRXInstall.h"

namespace DRX::testing {

int32_t DRXRecorder::PostEvent(const std::string& record, const std::string& module)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back({record, module});
    }
    changed_.notify_all();
    return 0;
}

std::vector<PostedEvent> DRXRecorder::Events() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

void DRXRecorder::Clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
}

bool DRXRecorder::WaitForCount(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Counts the records held since the last Clear, not all that were ever posted; a count of 0
    // succeeds at once.
    return changed_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
}

DRXRecorder& InstallRecorder()
{
    static DRXRecorder* recorder = new DRXRecorder();  // never destroyed
    // Emptied before it is installed, so records posted through the new installation are not
    // wiped.
    recorder->Clear();
    SetDRXInstance(recorder);
    return *recorder;
}

void UninstallClient() { SetDRXInstance(nullptr); }

}  // namespace DRX::testing
