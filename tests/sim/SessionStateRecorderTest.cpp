/*
 * Checks that SessionStateRecorder carries the status changes of a HostStatusMgr into a RunRecord,
 * stamped with the clock's time. The recorder notes the current state when it is built, then a new
 * entry when the status differs from the last one. It has to hold to this with setters on several
 * threads, and must not be reached once it is destroyed.
 */
#include <gtest/gtest.h>

#include <thread>

#include "FakeClock.h"
#include "HostStatusMgr.h"
#include "run/SessionStateRecorder.h"

namespace KelvoraSim {
namespace {

using KelvoraNative::KelvoraState;

std::vector<std::pair<Seconds, KelvoraState>> States(const RunRecord& record)
{
    std::vector<std::pair<Seconds, KelvoraState>> states;
    // The loop binds to a member of the temporary report, which keeps the whole report alive until
    // the loop ends.
    for (const StateChange& change : record.Report(100).session) {
        states.emplace_back(change.at, change.state);
    }
    return states;
}

TEST(SessionStateRecorder, RecordsEachChangeOnceWithTheClocksTime)
{
    auto statusMgr = std::make_shared<KelvoraNative::HostStatusMgr>();
    RunRecord record;
    testing::FakeClock clock;
    SessionStateRecorder recorder(statusMgr, record, clock);
    statusMgr->SetStatus(KelvoraState::IDLE);  // published again, unchanged
    clock.now = 1;
    statusMgr->SetStatus(KelvoraState::INIT);
    clock.now = 2;
    statusMgr->SetStatus(KelvoraState::BUSY);
    statusMgr->SetStatus(KelvoraState::BUSY);
    clock.now = 3.5;
    statusMgr->SetStatus(KelvoraState::STOP);
    // Five calls give three entries, since the repeated IDLE and the second BUSY add none; the
    // first entry comes from building the recorder.
    EXPECT_EQ(
        States(record),
        (std::vector<std::pair<Seconds, KelvoraState>>{
            {0, KelvoraState::IDLE}, {1, KelvoraState::INIT}, {2, KelvoraState::BUSY}, {3.5, KelvoraState::STOP}}));
}

TEST(SessionStateRecorder, SettersOnManyThreadsNeverRecordTheSameStateTwiceInARow)
{
    auto statusMgr = std::make_shared<KelvoraNative::HostStatusMgr>();
    RunRecord record;
    testing::FakeClock clock;
    SessionStateRecorder recorder(statusMgr, record, clock);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&statusMgr, t] {
            for (int i = 0; i < 300; i++) {
                // The offset by thread number makes the threads set different states at about the
                // same time, while one thread by itself never repeats a state.
                statusMgr->SetStatus(static_cast<KelvoraState>((i + t) % 6));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    auto states = States(record);
    // How many changes are recorded depends on how the threads interleave, so just the neighbours
    // are compared; this makes sure there is a pair.
    ASSERT_GT(states.size(), 1u);
    for (size_t i = 1; i < states.size(); i++) {
        EXPECT_NE(states[i].second, states[i - 1].second) << i;
    }
}

TEST(SessionStateRecorder, ChangesAfterTheRecorderIsGoneAreIgnored)
{
    auto statusMgr = std::make_shared<KelvoraNative::HostStatusMgr>();
    RunRecord record;
    testing::FakeClock clock;
    {
        // The inner scope ends the recorder while the manager lives on.
        SessionStateRecorder recorder(statusMgr, record, clock);
    }
    statusMgr->SetStatus(KelvoraState::BUSY);
    // The one entry is the state noted when the recorder was built.
    EXPECT_EQ(States(record).size(), 1u);
}

}  // namespace
}  // namespace KelvoraSim
