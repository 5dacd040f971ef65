// Value records that carry the library's state between components: one asset (AssetMsg), the
// queue counters kept by the status manager (QueueMsg) and the latest user-behaviour state of each
// group (UserBehaviorMsg). Plain values; their text forms appear in log lines.
#pragma once

#include <cstdint>
#include <string>

#include "kelvora/Enums.h"

namespace KelvoraNative {

// One captured photo waiting for, or going through, deferred processing. Queues own their
// elements; a component handed an AssetMsg* into a deferred queue uses it only for the operation
// it received it for.
struct AssetMsg {
    std::string name;        // key of queues, asset table and file paths
    std::string createTime;  // as the capture side gives it; empty for library-made messages
    AssetType type = AssetType::UNKNOWN;
    AssetQuality quality = AssetQuality::EMPTY;
    AssetPriority priority = static_cast<AssetPriority>(0);
    AssetStage stage = AssetStage::GENERATIVE;
    int32_t rollbackCount = 0;
    bool userSelected = false;
    bool isCancel = false;
    bool isDoublePublish = false;
    bool isQuickPublish = false;  // only the unprocessed picture is to be published, at once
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

std::string ToString(const AssetMsg& msg);
std::string ToString(const AssetMsg* msg);  // msg must be valid
std::string ToString(QueueMsg msg);
std::string ToString(UserBehaviorMsg msg);

}  // namespace KelvoraNative
