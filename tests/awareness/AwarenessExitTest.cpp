// A scene client whose service died and never comes back is still reconnecting when the process
// ends: the exit must neither hang nor crash nor leave a sanitizer report.
#include <gtest/gtest.h>

#include <memory>

#include "AwarenessRig.h"
#include "awareness/AdviseGenerator.h"

namespace awareness_test {
namespace {

TEST(AwarenessExit, ReconnectionPendingAtExit)
{
    sentio::testing::Reset();
    auto service = AwarenessService::Install();
    // Destroyed during exit, while its reconnection waits for the next attempt.
    static auto generator = std::make_shared<KelvoraNative::AdviseGenerator>();
    generator->SetCallBack(std::make_shared<RecordingSentio>());
    generator->ConnectService();
    service->Kill();
    ASSERT_TRUE(sentio::testing::WaitForCalls(SentioCall::CheckServiceValid, 2, kBound));
}

}  // namespace
}  // namespace awareness_test
