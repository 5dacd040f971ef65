// Stands for the session behind DeferredGeneratorCB: counts wake-ups, records publications, hands
// out the paths of a photo directory under a temporary root, copies the records a test holds out
// (as the asset store does), and runs the vask-comm wait as the session does (one timed wait at a
// time on a latch, escaping when it times out). Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "concurrency/CountDownLatch.h"
#include "kelvora/CallbackRecords.h"
#include "kelvora/IStatusMgr.h"

namespace kelvora_test {

class SessionRecorder {
public:
    // `dir`: where the asset files live (source "<dir>/.<name>.tmp", destination "<dir>/<name>.jpg").
    explicit SessionRecorder(std::string dir, int32_t commTimeoutSeconds = 1)
        : dir_(std::move(dir)),
          commTimeout_(commTimeoutSeconds),
          cb_(std::make_shared<KelvoraNative::DeferredGeneratorCB>())
    {
        cb_->publishImage = [this](const std::string& name, KelvoraNative::PublishState state) {
            std::lock_guard<std::mutex> lock(mutex_);
            published_.emplace_back(name, state);
        };
        cb_->generateAssetPath = [this](const std::string& name, std::string& path) {
            path = Destination(name);
            std::function<void(const std::string&)> hook;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                hook = pathHook_;
            }
            if (hook) hook(name);
        };
        cb_->generateAssetPaths = [this](const std::string& name, std::string& src, std::string& dst) {
            src = Source(name);
            dst = Destination(name);
        };
        cb_->copyAsset = [this](const std::string& name, KelvoraNative::AssetMsg& copy) {
            std::lock_guard<std::mutex> lock(mutex_);
            auto held = held_.find(name);
            if (held == held_.end()) return false;
            copy = *held->second;
            return true;
        };
        cb_->notifyProcessResult = [this] {
            std::lock_guard<std::mutex> lock(mutex_);
            ++wakes_;
            changed_.notify_all();
        };
        // One wait at a time; a wait that timed out (and escaped) leaves nothing behind.
        cb_->waitForVaskComm = [this] {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (awaited_) {
                    return;
                }
                awaited_ = true;
                ++commWaits_;
            }
            latch_.CountAdd();
            waiters_.emplace_back([this] {
                const bool reached = latch_.Wait(commTimeout_);
                std::lock_guard<std::mutex> lock(mutex_);
                if (!reached) {
                    ++escapes_;
                    latch_.SetCount(0);
                }
                awaited_ = false;
            });
        };
        cb_->notifyVaskComm = [this] {
            std::lock_guard<std::mutex> lock(mutex_);
            ++commNotifies_;
            latch_.CountDown();
            if (latch_.GetCount() == 0) {
                awaited_ = false;  // the service was reached: the next attempt starts a new wait
            }
        };
    }
    ~SessionRecorder() { JoinCommWaits(); }

    const std::shared_ptr<KelvoraNative::DeferredGeneratorCB>& Callbacks() const { return cb_; }
    // Runs `hook` on the asking thread each time a published path is handed out, after it is
    // computed (a listener then writes the picture); empty removes it.
    void OnPathGiven(std::function<void(const std::string& name)> hook)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pathHook_ = std::move(hook);
    }
    std::string Source(const std::string& name) const { return dir_ + "/." + name + ".tmp"; }
    std::string Destination(const std::string& name) const { return dir_ + "/" + name + ".jpg"; }

    // The store's records: `asset` (owned by the test, alive until forgotten) is copied out under
    // its name until Forget.
    void Hold(const KelvoraNative::AssetMsg* asset)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held_[asset->name] = asset;
    }
    void Forget(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held_.erase(name);
    }

    int Wakes() const { return Read(wakes_); }
    // Waits until the session was woken at least `count` times; false after `timeout`.
    bool WaitForWakes(int count, std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return wakes_ >= count; });
    }
    int CommWaits() const { return Read(commWaits_); }
    int CommNotifies() const { return Read(commNotifies_); }
    // Waits for every armed vask-comm wait to end (each ends within the time-out).
    int Escapes()
    {
        JoinCommWaits();
        return Read(escapes_);
    }
    std::vector<std::pair<std::string, KelvoraNative::PublishState>> Published() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return published_;
    }

private:
    int Read(const int& value) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return value;
    }
    void JoinCommWaits()
    {
        for (auto& t : waiters_) {
            if (t.joinable()) t.join();
        }
    }

    const std::string dir_;
    const int32_t commTimeout_;
    std::shared_ptr<KelvoraNative::DeferredGeneratorCB> cb_;
    KelvoraNative::CountDownLatch latch_{0};
    std::vector<std::thread> waiters_;  // started by the generator's thread only
    mutable std::mutex mutex_;
    std::function<void(const std::string&)> pathHook_;
    std::condition_variable changed_;
    int wakes_ = 0, commWaits_ = 0, commNotifies_ = 0, escapes_ = 0;
    bool awaited_ = false;  // a wait runs
    std::vector<std::pair<std::string, KelvoraNative::PublishState>> published_;
    std::map<std::string, const KelvoraNative::AssetMsg*> held_;
};

// What the generator left in the status manager.
inline KelvoraNative::VaskState ReadVaskState(KelvoraNative::IStatusMgr& status)
{
    KelvoraNative::VaskState state = KelvoraNative::VaskState::ONLINE;
    status.GetStatus(state);
    return state;
}
inline KelvoraNative::ProcessResult ReadProcessResult(KelvoraNative::IStatusMgr& status)
{
    KelvoraNative::ProcessResult result = KelvoraNative::ProcessResult::INVALID;
    status.GetStatus(result);
    return result;
}

}  // namespace kelvora_test
