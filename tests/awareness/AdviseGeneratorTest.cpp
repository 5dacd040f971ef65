// The advise generator against the simulated awareness service: scenes to system-load states,
// the connection and its failures, and notices racing the session view and the destruction.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "AwarenessRig.h"
#include "awareness/AdviseGenerator.h"

namespace awareness_test {
namespace {

using KelvoraNative::AdviseGenerator;

constexpr const char* kNoMatch = "sceneId not match in standard";

class AdviseGeneratorTest : public AwarenessTest {
protected:
    std::shared_ptr<RecordingSentio> aware = std::make_shared<RecordingSentio>();
    std::shared_ptr<AdviseGenerator> generator = std::make_shared<AdviseGenerator>();
};

// One row says what a scene id must yield. Ids 1 and 3 are recognised but push no state, while 7
// and -1 match nothing and cost one error line each.
struct SceneCase {
    int32_t sceneId;
    std::vector<UserBehaviorState> states;
    size_t errors;  // "sceneId not match in standard" lines
};

const SceneCase kScenes[] = {
    {0, {UserBehaviorState::SYS_LOAD_HIGH}, 0},
    {1, {}, 0},
    {2, {UserBehaviorState::SYS_LOAD_NORMAL}, 0},
    {3, {}, 0},
    {7, {}, 1},
    {-1, {}, 1},
};

TEST_F(AdviseGeneratorTest, CurrentSceneAtConnectAndSceneNoticesReachTheSessionAsInTheTable)
{
    generator->SetCallBack(aware);
    for (const SceneCase& c : kScenes) {
        SCOPED_TRACE(c.sceneId);
        // The current scene, read once when connecting.
        auto atConnect = std::make_shared<RecordingSentio>();
        // A fresh generator and recorder for each row keep the states of earlier rows out of the
        // comparison.
        auto connecting = std::make_shared<AdviseGenerator>();
        connecting->SetCallBack(atConnect);
        service->SetCurrentScene(c.sceneId, 4);
        Log().Clear();
        connecting->ConnectService();
        // Compared without waiting, so the state must be pushed before ConnectService returns.
        EXPECT_EQ(atConnect->States(), c.states);
        EXPECT_EQ(Log().Count("Kelvora_Advise_Gen", kNoMatch), c.errors);
        // The converting function may log only for an unmatched id, so scenes 1 and 3 leave no
        // line from it.
        EXPECT_EQ(Log().Count("ConvertSceneId["), c.errors);
    }

    // Scene 2 gives a known baseline of one SYS_LOAD_NORMAL before the notices start.
    service->SetCurrentScene(2, 0);
    generator->ConnectService();  // the current scene, pushed once
    ASSERT_EQ(aware->States(), std::vector<UserBehaviorState>{UserBehaviorState::SYS_LOAD_NORMAL});
    for (const SceneCase& c : kScenes) {
        SCOPED_TRACE(c.sceneId);
        // The recorder is shared by all rows here and only grows, so a row's own states are those
        // from this index on.
        const size_t before = aware->Calls().size();
        Log().Clear();
        service->ReportScene(c.sceneId, 9);
        // Notices arrive on binder threads. Without this wait a late state would be missed here
        // and counted in the next row, and a row expecting no state would prove nothing.
        Settle();
        auto calls = aware->Calls();
        std::vector<UserBehaviorState> states;
        for (size_t i = before; i < calls.size(); i++) {
            states.push_back(calls[i].state);
            EXPECT_TRUE(calls[i].onBinderThread);
        }
        EXPECT_EQ(states, c.states);
        EXPECT_EQ(Log().Count(kNoMatch), c.errors);
        // The arrival is logged once even when the scene maps to no state.
        EXPECT_EQ(Log().Count("notify scene[" + std::to_string(c.sceneId) + "] change from iSentio scene service"), 1u);
    }
}

TEST_F(AdviseGeneratorTest, FailedCurrentSceneReadAtConnectIsAnUnknownSceneAndTheConnectionStands)
{
    generator->SetCallBack(aware);
    // Only the next read fails, with -1, and that same -1 then travels on as the scene id.
    sentio::testing::ForceNextResult(SentioCall::GetCurrentSceneInfo, -1);
    generator->ConnectService();

    // Keeps the three kinds of line in the order logged: the failed read, the scene it became,
    // then the failed match. The text before the first colon holds the function name and is cut
    // off.
    std::vector<std::string> texts;
    for (const auto& line : Log().Lines()) {
        if (line.text.find("GetCurrentSceneInfo failed") != std::string::npos ||
            line.text.find("get scene[") != std::string::npos || line.text.find(kNoMatch) != std::string::npos) {
            texts.push_back(line.text.substr(line.text.find(": ") + 2));
        }
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"GetCurrentSceneInfo failed", "get scene[-1] from iSentio scene service",
                                               kNoMatch}));
    EXPECT_TRUE(aware->States().empty());
    EXPECT_FALSE(Log().Contains("connect iSentio scene service failed"));
    EXPECT_TRUE(Log().Contains("[SentioScene] connect success"));

    service->ReportScene(0, 1);  // connected: notices arrive
    ASSERT_TRUE(aware->WaitForCount(1));
    EXPECT_EQ(aware->States(), std::vector<UserBehaviorState>{UserBehaviorState::SYS_LOAD_HIGH});
}

TEST_F(AdviseGeneratorTest, FailedConnectionStepIsLoggedAndNoSceneIsRead)
{
    // The lines hold the errors of the failing step. The closing line common to both rows is added
    // in the loop.
    struct Case {
        SentioCall failing;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {SentioCall::RegisterServiceDeathRecipient, {"[SentioScene]  linkToDeath failed"}},
        {SentioCall::RegisterSceneChangeCallback,
         {"[SentioScene] register SceneChange callback failed", "[SentioScene] register SceneChange callback failed"}},
    };
    generator->SetCallBack(aware);
    for (const Case& c : cases) {
        SCOPED_TRACE(sentio::testing::ToString(c.failing));
        // The forced result is used up by one call, so in the second row the death recipient step
        // succeeds again and the connection gets as far as the scene callback.
        sentio::testing::ForceNextResult(c.failing, -3);
        Log().Clear();
        // The counter runs on across rows, so the check is that it has not moved from this value.
        const size_t reads = sentio::testing::CallCount(SentioCall::GetCurrentSceneInfo);
        generator->ConnectService();
        std::vector<std::string> errors;
        for (const auto& line : Log().Lines()) {
            if (line.priority == ANDROID_LOG_ERROR) {
                errors.push_back(line.text.substr(line.text.find(": ") + 2));
            }
        }
        auto expected = c.lines;
        expected.push_back("connect iSentio scene service failed");
        EXPECT_EQ(errors, expected);
        EXPECT_EQ(sentio::testing::CallCount(SentioCall::GetCurrentSceneInfo), reads);
        EXPECT_TRUE(aware->States().empty());
    }
    EXPECT_EQ(service->SceneCallbacks(), 0u);
}

TEST_F(AdviseGeneratorTest, EmptySessionViewKeepsThePreviousOne)
{
    generator->ConnectService();  // no view yet: the current scene is dropped with a line
    EXPECT_TRUE(Log().Contains("session view is not set, scene[2] dropped"));

    generator->SetCallBack(aware);
    // A null view is ignored. The notice for scene 0 still reaches the first view, and its single
    // state shows that the scene dropped earlier is not replayed once a view is set.
    generator->SetCallBack(nullptr);
    service->ReportScene(0, 0);
    ASSERT_TRUE(aware->WaitForCount(1));
    EXPECT_EQ(aware->States(), std::vector<UserBehaviorState>{UserBehaviorState::SYS_LOAD_HIGH});
}

// Notices read the view on binder threads while the host replaces it; every notice lands on one of
// the views (ThreadSanitizer reports the unguarded replacement).
TEST_F(AdviseGeneratorTest, SessionViewReplacedWhileScenesArrive)
{
    auto other = std::make_shared<RecordingSentio>();
    generator->SetCallBack(aware);
    generator->ConnectService();
    // This local count hides the table of the same name.
    constexpr int kScenes = 200;
    std::atomic<bool> done{false};
    std::thread swapper([&] {
        // Even rounds install the other view and odd rounds put the first one back, until the last
        // notice has arrived.
        for (int i = 0; !done.load(); i++) {
            generator->SetCallBack(i % 2 == 0 ? other : aware);
        }
    });
    for (int i = 0; i < kScenes; i++) {
        service->ReportScene(0, i);
    }
    // Must come before the flag is set, so that views are still being swapped while the last
    // notices are delivered.
    Settle();
    done = true;
    swapper.join();
    // The extra one is the scene pushed by ConnectService: 200 notices and 1 push make 201 states,
    // split between the views in no fixed way. A lost or doubled notice changes the sum.
    EXPECT_EQ(aware->Calls().size() + other->Calls().size(), static_cast<size_t>(kScenes) + 1);
}

// The SDK keeps the scene listener after the generator is gone; its notices must reach nothing
// (AddressSanitizer reports a use of the freed generator).
TEST_F(AdviseGeneratorTest, ScenesDuringAndAfterDestructionReachNothing)
{
    generator->SetCallBack(aware);
    generator->ConnectService();
    std::atomic<bool> done{false};
    std::thread reporter([&] {
        while (!done.load()) {
            service->ReportScene(0, 0);
        }
    });
    // Ten recorded states show that notices are flowing, so the destruction below happens in the
    // middle of them.
    ASSERT_TRUE(aware->WaitForCount(10));
    generator.reset();
    // Taken right after the destruction and compared at the end, so no state may be recorded once
    // reset has returned.
    const size_t seen = aware->Calls().size();
    done = true;
    reporter.join();
    // One more notice after the reporter has stopped covers the quiet case. Settle gives it time
    // to arrive before the count is compared.
    service->ReportScene(2, 0);
    Settle();
    EXPECT_EQ(aware->Calls().size(), seen);
    EXPECT_EQ(service->SceneCallbacks(), 1u);  // still registered: destruction unregisters nothing
}

TEST_F(AdviseGeneratorTest, TaskCallsOfTheUnconnectedHostClientAreLoggedResults)
{
    generator->RequestTaskBegin();
    generator->ReportTaskState(UserBehaviorState::HOST_START);
    generator->ReportTaskState(UserBehaviorState::CAMERA_OPEN);
    // Results are logged as unsigned 32-bit numbers: -22 appears as 4294967296 - 22 = 4294967274,
    // and the -1 for CAMERA_OPEN, which is no task state, as 4294967295.
    std::vector<std::string> results;
    for (const auto& line : Log().Lines()) {
        if (line.tag == "Kelvora_SentioHost" && line.priority == ANDROID_LOG_ERROR) {
            results.push_back(line.text.substr(line.text.find(": ") + 2));
        }
    }
    // No listener yet: the SDK refuses the empty callback.
    EXPECT_EQ(results, (std::vector<std::string>{"4294967274", "4294967274", "4294967295"}));
    EXPECT_EQ(service->ReceivedCalls().size(), 0u);
}

}  // namespace
}  // namespace awareness_test
