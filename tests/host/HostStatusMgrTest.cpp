/*
 * Exercises a store of status values in which each set call files a value under a key and then
 * calls that key's listeners. The type of the argument selects the key, and the tests read values
 * back through GetStatus with a variable of the matching type. Queue changes and user behaviours
 * are folded into a message with several fields, so their result depends on earlier calls.
 * Listeners run on the setter's thread while the lock is free, which the later tests use by
 * reading and setting from a callback and by setting from eight threads at once. Each test has its
 * own manager, so no state passes between them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "HostStatusMgr.h"

using namespace KelvoraNative;

namespace {

// The type of the variable picks the GetStatus overload, and the result is a separate object that
// later changes to the manager do not touch.
QueueMsg Snapshot(HostStatusMgr& mgr)
{
    QueueMsg msg;
    mgr.GetStatus(msg);
    return msg;
}

}  // namespace

TEST(HostStatusMgr, QueueSnapshotArithmetic)
{
    // Counter changes leave the state alone, and rebuild changes leave the counters alone.
    // ADD_TASK_COUNT_WITH_SELECTED_CLEAR moves the selected tasks into the count: with count 1 and
    // selected 2 it gives count 3 and selected 0. The remaining number is not held at zero, so one
    // more SUB_QUEUE_TASK takes it to -1. A value outside the enumeration, such as 77, changes
    // nothing.
    struct Step {
        QueueState change;
        int remain, count, selected;
        QueueState state;
    };
    // One sequence; each row is the snapshot after applying its change to the previous one.
    const Step steps[] = {
        {QueueState::ADD_QUEUE_TASK, 1, 0, 0, QueueState::REBUILD_INVALID},
        {QueueState::ADD_QUEUE_TASK, 2, 0, 0, QueueState::REBUILD_INVALID},
        {QueueState::REBUILD_DOING, 2, 0, 0, QueueState::REBUILD_DOING},
        {QueueState::ADD_QUEUE_TASK, 3, 0, 0, QueueState::REBUILD_DOING},
        {QueueState::REBUILD_DONE, 3, 0, 0, QueueState::REBUILD_DONE},
        {QueueState::SUB_QUEUE_TASK_WITH_COUNT_INCREASE, 2, 1, 0, QueueState::REBUILD_DONE},
        {QueueState::SUB_QUEUE_TASK_WITH_SELECTED_INCREASE, 1, 1, 1, QueueState::REBUILD_DONE},
        {QueueState::SUB_QUEUE_TASK_WITH_SELECTED_INCREASE, 0, 1, 2, QueueState::REBUILD_DONE},
        {QueueState::ADD_TASK_COUNT_WITH_SELECTED_CLEAR, 0, 3, 0, QueueState::REBUILD_DONE},
        {QueueState::SUB_QUEUE_TASK, -1, 3, 0, QueueState::REBUILD_DONE},
        {QueueState::CLEAR_TASK_COUNT, -1, 0, 0, QueueState::REBUILD_DONE},
        {QueueState::REBUILD_INVALID, -1, 0, 0, QueueState::REBUILD_INVALID},
        {static_cast<QueueState>(77), -1, 0, 0, QueueState::REBUILD_INVALID},
    };
    HostStatusMgr mgr;
    QueueMsg initial = Snapshot(mgr);
    EXPECT_EQ(initial.taskRemain, 0);
    EXPECT_EQ(initial.taskCount, 0);
    EXPECT_EQ(initial.selected, 0);
    EXPECT_FALSE(initial.userClick);
    EXPECT_EQ(initial.state, QueueState::REBUILD_INVALID);
    int row = 0;
    for (const auto& step : steps) {
        // All rows share one manager, so a wrong row usually makes later ones fail too; the lowest
        // row number, counted from 0, is the one to look at.
        mgr.SetStatus(step.change);
        QueueMsg msg = Snapshot(mgr);
        EXPECT_EQ(msg.taskRemain, step.remain) << "row " << row;
        EXPECT_EQ(msg.taskCount, step.count) << "row " << row;
        EXPECT_EQ(msg.selected, step.selected) << "row " << row;
        EXPECT_EQ(msg.state, step.state) << "row " << row;
        row++;
    }
    mgr.SetUserClick(true);
    EXPECT_TRUE(Snapshot(mgr).userClick);
    // The click flag lies in the same message as the counters, and setting it must keep the -1
    // left by the last rows.
    EXPECT_EQ(Snapshot(mgr).taskRemain, -1);
}

TEST(HostStatusMgr, UserBehaviorGoesToItsGroupField)
{
    HostStatusMgr mgr;
    mgr.SetStatus(UserBehaviorState::CAMERA_OPEN);
    mgr.SetStatus(UserBehaviorState::CAMERA_HAL_OPEN);
    mgr.SetStatus(UserBehaviorState::PHOTOS_CLOSE);
    mgr.SetStatus(UserBehaviorState::LIGHT_OFF);
    mgr.SetStatus(UserBehaviorState::WECHAT_ALBUM_OPEN);
    mgr.SetStatus(UserBehaviorState::SYS_LOAD_HIGH);
    mgr.SetStatus(UserBehaviorState::HOST_SUSPEND);
    // The second value for the camera group replaces CAMERA_OPEN, while the other groups, set in
    // between, must keep theirs.
    mgr.SetStatus(UserBehaviorState::CAMERA_CLOSE);
    mgr.SetStatus(UserBehaviorState::DESKTOP_ENTER);  // kept by no group
    UserBehaviorMsg msg;
    mgr.GetStatus(msg);
    EXPECT_EQ(msg.camera, UserBehaviorState::CAMERA_CLOSE);
    EXPECT_EQ(msg.cameraHal, UserBehaviorState::CAMERA_HAL_OPEN);
    EXPECT_EQ(msg.photos, UserBehaviorState::PHOTOS_CLOSE);
    EXPECT_EQ(msg.screen, UserBehaviorState::LIGHT_OFF);
    EXPECT_EQ(msg.wechat, UserBehaviorState::WECHAT_ALBUM_OPEN);
    EXPECT_EQ(msg.sysLoad, UserBehaviorState::SYS_LOAD_HIGH);
    EXPECT_EQ(msg.host, UserBehaviorState::HOST_SUSPEND);
}

TEST(HostStatusMgr, ListenerSeesTheStoredValueOnTheSettersThread)
{
    auto mgr = std::make_shared<HostStatusMgr>();
    auto listener = std::make_shared<StatusListener>();
    std::vector<KelvoraEvent> seen;
    std::thread::id notifiedOn;
    listener->onStatusChange = [&](StatusKey key) {
        EXPECT_EQ(key, StatusKey::KELVORA_EVENT);
        // Starts from a different value than the one set, so a read that filled in nothing would
        // be noticed.
        KelvoraEvent event = KelvoraEvent::NONE;
        mgr->GetStatus(event);  // the store happened before the call and the lock is free
        seen.push_back(event);
        notifiedOn = std::this_thread::get_id();
    };
    mgr->RegisterListener(StatusKey::KELVORA_EVENT, listener);
    mgr->SetStatus(KelvoraEvent::INIT_RESOURCES);
    mgr->SetStatus(KelvoraEvent::INIT_RESOURCES);  // unchanged values notify too
    mgr->SetStatus(KelvoraState::BUSY);            // another key: not this listener
    // Stops the test before seen[0] is read from an empty vector.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], KelvoraEvent::INIT_RESOURCES);
    // The callback ran inside SetStatus on this thread, which is also why the test can read its
    // results without a lock or a wait.
    EXPECT_EQ(notifiedOn, std::this_thread::get_id());
}

TEST(HostStatusMgr, EveryKeyNotifiesOnlyItsListenersAndEmptyMembersAreSkipped)
{
    HostStatusMgr mgr;
    std::vector<StatusKey> seen;
    auto listener = std::make_shared<StatusListener>();
    listener->onStatusChange = [&](StatusKey key) { seen.push_back(key); };
    // Its onStatusChange is never assigned, and calling an empty std::function throws. It is
    // registered ahead of the working listener, so a manager that stopped at it would leave the
    // other without its call.
    auto empty = std::make_shared<StatusListener>();
    // Walks the keys by number from 0 up to BATTERY_LEVEL. A key added after that one would not be
    // covered until the bound is moved.
    for (int key = 0; key <= static_cast<int>(StatusKey::BATTERY_LEVEL); key++) {
        mgr.RegisterListener(static_cast<StatusKey>(key), empty);
        mgr.RegisterListener(static_cast<StatusKey>(key), listener);
    }
    AssetMsg asset;
    mgr.SetStatus(UserBehaviorState::LIGHT_ON);
    mgr.SetStatus(KelvoraState::INIT);
    mgr.SetStatus(KelvoraEvent::START_DISPATCH);
    mgr.SetStatus(PreloState::IDLE);
    mgr.SetStatus(VaskState::ACTIVE);
    mgr.SetStatus(ProcessFlow::ESCAPE);
    mgr.SetStatus(ProcessResult::VASK_ABORT);
    mgr.SetStatus(&asset);
    // The explicit type selects the 8-bit overload. It notifies under the same key as the pointer
    // set above, which is why ASSET_MSG is expected twice in a row.
    mgr.SetStatus(uint8_t{4});
    mgr.SetStatus(QueueState::ADD_QUEUE_TASK);
    mgr.SetStatus(ThermalLevel::LEVEL_4);
    mgr.SetStatus(BatteryLevel::LEVEL_2);
    mgr.SetReserved(7);  // reserved slot: no key, no notification
    const std::vector<StatusKey> expected = {
        StatusKey::USER_BEHAVIOR_MSG, StatusKey::KELVORA_STATE, StatusKey::KELVORA_EVENT,  StatusKey::PRELO_STATE,
        StatusKey::VASK_STATE,        StatusKey::PROCESS_FLOW,  StatusKey::PROCESS_RESULT, StatusKey::ASSET_MSG,
        StatusKey::ASSET_MSG,         StatusKey::QUEUE_MSG,     StatusKey::THERMAL_LEVEL,  StatusKey::BATTERY_LEVEL,
    };
    EXPECT_EQ(seen, expected);

    AssetMsg* read = nullptr;
    mgr.GetStatus(read);
    EXPECT_EQ(read, &asset);  // the 8-bit set leaves the pointer alone
    ThermalLevel thermal;
    mgr.GetStatus(thermal);
    EXPECT_EQ(thermal, ThermalLevel::LEVEL_4);
    BatteryLevel battery;
    mgr.GetStatus(battery);
    EXPECT_EQ(battery, BatteryLevel::LEVEL_2);
    int32_t reserved = 0;
    mgr.GetReserved(reserved);
    EXPECT_EQ(reserved, 7);
}

TEST(HostStatusMgr, ListenerMaySetAnotherKeyFromItsCallback)
{
    // The session publishes the next event from inside a notification; that must not deadlock.
    HostStatusMgr mgr;
    auto listener = std::make_shared<StatusListener>();
    std::atomic<int> events{0};
    listener->onStatusChange = [&](StatusKey key) {
        if (key == StatusKey::KELVORA_STATE) {
            // Sets a second key while the first notification is still running on this thread. A
            // manager that held a plain mutex during callbacks would block here for good.
            mgr.SetStatus(KelvoraEvent::TRIGGER_DISPATCH);
        } else {
            events++;
        }
    };
    mgr.RegisterListener(StatusKey::KELVORA_STATE, listener);
    // One listener serves both keys and tells them apart by the argument: the state change sets
    // the event, and the event only counts, so the chain ends after one step.
    mgr.RegisterListener(StatusKey::KELVORA_EVENT, listener);
    mgr.SetStatus(KelvoraState::BUSY);
    EXPECT_EQ(events.load(), 1);
}

TEST(HostStatusMgr, ConcurrentSettersKeepEveryQueueChange)
{
    HostStatusMgr mgr;
    // Atomic because the callback runs on whichever of the eight threads made the change.
    std::atomic<int> notifications{0};
    auto listener = std::make_shared<StatusListener>();
    listener->onStatusChange = [&](StatusKey) { notifications++; };
    mgr.RegisterListener(StatusKey::QUEUE_MSG, listener);
    constexpr int kThreads = 8;
    constexpr int kPerThread = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; i++) {
                // Odd threads add and even ones subtract, four of each. The remaining number may
                // dip below zero on the way, depending on scheduling, but 8000 additions and 8000
                // subtractions must end at 0; a lost update would show as a difference.
                mgr.SetStatus(t % 2 ? QueueState::ADD_QUEUE_TASK : QueueState::SUB_QUEUE_TASK_WITH_COUNT_INCREASE);
                QueueMsg snapshot;
                mgr.GetStatus(snapshot);
                UserBehaviorMsg behavior;
                // Adds traffic on another key and is not counted, since the listener is registered
                // for QUEUE_MSG only.
                mgr.SetStatus(t % 2 ? UserBehaviorState::CAMERA_OPEN : UserBehaviorState::CAMERA_CLOSE);
                mgr.GetStatus(behavior);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    QueueMsg msg = Snapshot(mgr);
    EXPECT_EQ(msg.taskRemain, 0);
    // 8 / 2 * 2000 = 8000 counted subtractions, while the notifications below cover both kinds of
    // change and reach 16000.
    EXPECT_EQ(msg.taskCount, kThreads / 2 * kPerThread);
    EXPECT_EQ(notifications.load(), kThreads * kPerThread);
}
