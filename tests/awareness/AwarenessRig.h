// Shared pieces of the awareness tests: a session view that records the system-load states it is
// given, and a fixture that starts every test with a fresh simulated awareness service.
#pragma once

#include <android/log.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "AwarenessService.h"
#include "kelvora/ISentio.h"
#include "sentio/testing/SentioTesting.h"
#include "support/LogCapture.h"

namespace KelvoraNative {
// gtest prints states by name.
inline void PrintTo(UserBehaviorState state, std::ostream* out) { *out << ToString(state); }
}  // namespace KelvoraNative

namespace awareness_test {

using kelvora_test::LogCapture;
using KelvoraNative::UserBehaviorState;
using KelvoraSim::AwarenessService;
using sentio::testing::SentioCall;

constexpr std::chrono::seconds kBound{30};

// The session's ISentio view as the generator sees it; only AwareStatus(UserBehaviorState) matters.
class RecordingSentio : public KelvoraNative::ISentio {
public:
    struct Call {
        UserBehaviorState state;
        bool onBinderThread;
    };

    void AwareStatus(UserBehaviorState state) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            calls_.push_back({state, sentio::testing::OnBinderThread()});
        }
        changed_.notify_all();
    }
    void AwareStatus(KelvoraNative::ThermalLevel) override {}
    void AwareBattery(int32_t) override {}
    void AssetDeferred(std::vector<std::string>, int32_t) override {}
    uint32_t GetAssetProcessingTimeout() const override { return 0; }
    std::vector<int32_t> CancelAssetProcess(std::vector<std::string> names) override
    {
        return std::vector<int32_t>(names.size(), 0);
    }

    std::vector<Call> Calls() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    std::vector<UserBehaviorState> States() const
    {
        std::vector<UserBehaviorState> states;
        for (const auto& call : Calls()) {
            states.push_back(call.state);
        }
        return states;
    }
    bool WaitForCount(size_t count) const
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kBound, [&] { return calls_.size() >= count; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Call> calls_;
};

class AwarenessTest : public testing::Test {
protected:
    void SetUp() override
    {
        sentio::testing::Reset();
        service = AwarenessService::Install();
        LogCapture::Get().Clear();
    }
    void TearDown() override { sentio::testing::Reset(); }

    static LogCapture& Log() { return LogCapture::Get(); }
    // Lets every notice sent so far arrive.
    static void Settle() { ASSERT_TRUE(sentio::testing::WaitBinderIdle(kBound)); }

    std::shared_ptr<AwarenessService> service;
};

}  // namespace awareness_test
