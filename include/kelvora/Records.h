// Value records that carry the library's state between components: one asset (AssetMsg), the
// queue counters kept by the status manager (QueueMsg) and the latest user-behaviour state of each
// group (UserBehaviorMsg). Plain values; their text forms appear in log lines.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "kelvora/Enums.h"
#include "kelvora/Export.h"

namespace KelvoraNative {

// A record field that other threads may read or write while the record sits in its queue: every
// access reads or writes the whole value at once (a relaxed atomic), so a reader never races a
// writer. Copying a record copies the current values.
template <typename T>
class WholeField {
public:
    WholeField(T value = T()) : value_(value) {}
    WholeField(const WholeField& other) : value_(other.load()) {}
    WholeField& operator=(const WholeField& other)
    {
        store(other.load());
        return *this;
    }
    WholeField& operator=(T value)
    {
        store(value);
        return *this;
    }
    operator T() const { return load(); }
    T load() const { return value_.load(std::memory_order_relaxed); }
    void store(T value) { value_.store(value, std::memory_order_relaxed); }
    T operator++() { return value_.fetch_add(1, std::memory_order_relaxed) + 1; }

private:
    std::atomic<T> value_;
};

// One captured photo waiting for, or going through, deferred processing. Queues own their
// elements; a component handed an AssetMsg* into a deferred queue uses it only for the operation
// it received it for. name, createTime, type and the publish flags are fixed once the record is
// queued; the fields that change while it is queued (read by the session, the strategy engine and
// the image generator, written by the asset manager and the session) are read and written whole.
struct AssetMsg {
    std::string name;        // key of queues, asset table and file paths
    std::string createTime;  // as the capture side gives it; empty for library-made messages
    AssetType type = AssetType::UNKNOWN;
    WholeField<AssetQuality> quality = AssetQuality::EMPTY;
    WholeField<AssetPriority> priority = static_cast<AssetPriority>(0);
    WholeField<AssetStage> stage = AssetStage::GENERATIVE;
    WholeField<int32_t> rollbackCount = 0;
    WholeField<bool> userSelected = false;
    WholeField<bool> isCancel = false;
    bool isDoublePublish = false;
    bool isQuickPublish = false;  // only the unprocessed picture is to be published, at once
    // When this process stored the record in its deferred queue (set by the queue); the dump
    // shows the age of a queued photo from it.
    std::chrono::steady_clock::time_point queuedAt{};
};

// Snapshot of the queue counters kept under StatusKey::QUEUE_MSG. The library only reads it; the
// status manager applies each reported QueueState.
struct QueueMsg {
    int32_t taskRemain = 0;  // assets waiting in the deferred queues
    int32_t taskCount = 0;   // assets taken out since the counter was last cleared
    int32_t selected = 0;    // user-selected assets taken out since last cleared
    bool userClick = false;  // the user asked to view assets; set by the host
    QueueState state = QueueState::REBUILD_INVALID;
};

// Latest state of each behaviour group, kept under StatusKey::USER_BEHAVIOR_MSG; INVALID until
// the group reported anything.
struct UserBehaviorMsg {
    UserBehaviorState camera = UserBehaviorState::INVALID;
    UserBehaviorState cameraHal = UserBehaviorState::INVALID;
    UserBehaviorState photos = UserBehaviorState::INVALID;
    UserBehaviorState screen = UserBehaviorState::INVALID;
    UserBehaviorState wechat = UserBehaviorState::INVALID;
    UserBehaviorState sysLoad = UserBehaviorState::INVALID;
    UserBehaviorState host = UserBehaviorState::INVALID;
};

// The behaviour groups of UserBehaviorMsg, in its field order: which field keeps a group's latest
// state, which states belong to it, its configuration word (a UserBehaviorItem; the HAL group has
// none) and its label in ToString(UserBehaviorMsg). The one table the status manager, the strategy
// engine and the text form read.
struct BehaviorGroup {
    UserBehaviorState UserBehaviorMsg::*field;
    std::vector<UserBehaviorState> states;
    bool hasItem;
    UserBehaviorItem item;
    const char* label;
};
KELVORA_EXPORT const std::vector<BehaviorGroup>& BehaviorGroups();
// The group a state belongs to, or null (INVALID, DESKTOP_ENTER, DESKTOP_LEAVE).
KELVORA_EXPORT const BehaviorGroup* BehaviorGroupOf(UserBehaviorState state);
// The group a configuration word ("camera", "photos", ...) names, or null.
KELVORA_EXPORT const BehaviorGroup* BehaviorGroupOf(const std::string& item);

KELVORA_EXPORT std::string ToString(const AssetMsg& msg);
KELVORA_EXPORT std::string ToString(const AssetMsg* msg);  // msg must be valid
KELVORA_EXPORT std::string ToString(QueueMsg msg);
KELVORA_EXPORT std::string ToString(UserBehaviorMsg msg);

}  // namespace KelvoraNative
