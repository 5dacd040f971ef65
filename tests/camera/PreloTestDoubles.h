// Test doubles for the capture side's collaborators: an ordered event log that tests wait on, the
// real status manager with its sets recorded, a scriptable capture-service client and an awareness
// view that records what it is told.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HostStatusMgr.h"
#include "kelvora/IPreloClient.h"
#include "kelvora/ISentio.h"

namespace kelvora_test {

using namespace KelvoraNative;

// Events in the order they happened, from any thread.
class EventLog {
public:
    void Push(std::string event)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(std::move(event));
        changed_.notify_all();
    }
    std::vector<std::string> Events() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    // False when `timeout` passed before `count` events were logged.
    bool WaitForCount(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> events_;
};

// The host's status manager, logging the capture-side sets before storing them.
class RecordingStatusMgr : public HostStatusMgr {
public:
    explicit RecordingStatusMgr(EventLog& log) : log_(log) {}
    using HostStatusMgr::SetStatus;
    void SetStatus(PreloState state) override
    {
        log_.Push("status " + ToString(state));
        HostStatusMgr::SetStatus(state);
    }
    void SetStatus(UserBehaviorState state) override
    {
        log_.Push("status " + ToString(state));
        HostStatusMgr::SetStatus(state);
    }
    void SetStatus(QueueState change) override
    {
        log_.Push("status " + ToString(change));
        HostStatusMgr::SetStatus(change);
    }

private:
    EventLog& log_;
};

// A capture-service client whose connect answers as scripted; it keeps the callback record it was
// given, as a real client does. With a gate set, ConnectService waits until the gate opens.
class FakePreloClient : public IPreloClient {
public:
    explicit FakePreloClient(EventLog& log) : log_(log) {}
    bool ConnectService() override
    {
        log_.Push("connect");
        std::unique_lock<std::mutex> lock(mutex_);
        connecting_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !gated_; });
        connecting_ = false;
        return connectResult_;
    }
    void ReleaseService() override { log_.Push("release"); }
    void DealServiceDied() override {}
    bool RegisterServiceCallback() override { return true; }
    void RegisterListener(const std::shared_ptr<AssetGeneratorCB>& cb) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cb_ = cb;
    }

    std::shared_ptr<AssetGeneratorCB> Record()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return cb_;
    }
    void SetConnectResult(bool result)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        connectResult_ = result;
    }
    void CloseGate()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        gated_ = true;
    }
    void OpenGate()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        gated_ = false;
        changed_.notify_all();
    }
    bool WaitUntilConnecting(std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [this] { return connecting_; });
    }

private:
    EventLog& log_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::shared_ptr<AssetGeneratorCB> cb_;
    bool connectResult_ = true;
    bool gated_ = false;
    bool connecting_ = false;
};

// The session's awareness view as the asset generator sees it: only the behaviour states matter.
class RecordingSentio : public ISentio {
public:
    explicit RecordingSentio(EventLog& log) : log_(log) {}
    void AwareStatus(UserBehaviorState state) override { log_.Push("aware " + ToString(state)); }
    void AwareStatus(ThermalLevel) override {}
    void AwareBattery(int32_t) override {}
    void AssetDeferred(std::vector<std::string>, int32_t) override {}
    uint32_t GetAssetProcessingTimeout() const override { return 0; }
    std::vector<int32_t> CancelAssetProcess(std::vector<std::string> names) override
    {
        return std::vector<int32_t>(names.size(), 0);
    }

private:
    EventLog& log_;
};

}  // namespace kelvora_test
