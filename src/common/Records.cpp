/*
 * Turns asset, queue and user behaviour records into text for reading. The behaviour half rests on
 * one static table that ties a field of UserBehaviorMsg to its states, its item and its label.
 * Both lookups and the message text walk that table in order, so a group added there reaches all
 * three.
 */
#include "kelvora/Records.h"

namespace KelvoraNative {

namespace {
const char* Bool(bool value) { return value ? "true" : "false"; }
}  // namespace

std::string ToString(const AssetMsg& msg)
{
    std::string text;
    // Room for the fixed labels plus the two strings of open length, so that the appends seldom
    // reallocate.
    text.reserve(256 + msg.name.size() + msg.createTime.size());
    text += "AssetMsg name: [" + msg.name + "] ";
    text += "Create time: [" + msg.createTime + "] ";
    text += "AssetType: [" + ToString(msg.type) + "] ";
    text += ToString(msg.quality) + " ";
    text += ToString(msg.priority) + " ";
    text += ToString(msg.stage) + " ";
    text += "rollback count: [" + std::to_string(msg.rollbackCount) + "] ";
    // The label is made a std::string first, because two C strings cannot be joined with +.
    text += std::string("userSelected: [") + Bool(msg.userSelected) + "] ";
    text += std::string("isCancel: [") + Bool(msg.isCancel) + "] ";
    text += std::string("isDoublePublish: [") + Bool(msg.isDoublePublish) + "]";
    return text;
}

// The pointer must not be null, since it is dereferenced unchecked.
std::string ToString(const AssetMsg* msg) { return ToString(*msg); }

std::string ToString(QueueMsg msg)
{
    return "TaskRemain: " + std::to_string(msg.taskRemain) + " " + "TaskCount: " + std::to_string(msg.taskCount) + " " +
           ToString(msg.state);
}

// Built once on first use and never changed, so the pointers that BehaviorGroupOf returns stay
// valid until the process exits. The order of the entries is also the order of the text.
const std::vector<BehaviorGroup>& BehaviorGroups()
{
    using S = UserBehaviorState;
    using I = UserBehaviorItem;
    static const std::vector<BehaviorGroup> groups = {
        {&UserBehaviorMsg::camera, {S::CAMERA_OPEN, S::CAMERA_CLOSE}, true, I::CAMERA, "CameraStatus: "},
        // The HAL label has no ": " in the text form; kept as it is read.
        {&UserBehaviorMsg::cameraHal, {S::CAMERA_HAL_OPEN, S::CAMERA_HAL_CLOSE}, false, I::CAMERA, "CameraHalStatus"},
        {&UserBehaviorMsg::photos, {S::PHOTOS_OPEN, S::PHOTOS_CLOSE}, true, I::PHOTOS, "PhotosStatus: "},
        {&UserBehaviorMsg::screen, {S::LIGHT_ON, S::LIGHT_OFF}, true, I::LIGHT, "ScreenStatus: "},
        {&UserBehaviorMsg::wechat,
         {S::WECHAT_ALBUM_OPEN, S::WECHAT_ALBUM_CLOSE},
         true,
         I::WECHAT_ALBUM,
         "WechatStatus: "},
        {&UserBehaviorMsg::sysLoad,
         {S::SYS_LOAD_HIGH, S::SYS_LOAD_INTERACTIVE, S::SYS_LOAD_NORMAL, S::SYS_LOAD_RESOURCE_LIMIT},
         true,
         I::SYS_LOAD,
         "systemLoadStatus: "},
        {&UserBehaviorMsg::host, {S::HOST_START, S::HOST_SUSPEND, S::HOST_STOP}, true, I::HOST, "HostStatus: "},
    };
    return groups;
}

// Finds the group that lists the state; a state listed in none gives null, which the caller has to
// expect.
const BehaviorGroup* BehaviorGroupOf(UserBehaviorState state)
{
    for (const BehaviorGroup& group : BehaviorGroups()) {
        for (UserBehaviorState member : group.states) {
            if (member == state) {
                return &group;
            }
        }
    }
    return nullptr;
}

const BehaviorGroup* BehaviorGroupOf(const std::string& item)
{
    for (const BehaviorGroup& group : BehaviorGroups()) {
        // The camera and HAL groups share the CAMERA item, and hasItem is false for the HAL one,
        // so that item's name leads to the camera field.
        if (group.hasItem && ToString(group.item) == item) {
            return &group;
        }
    }
    return nullptr;
}

std::string ToString(UserBehaviorMsg msg)
{
    std::string text;
    for (const BehaviorGroup& group : BehaviorGroups()) {
        // The member pointer picks the group's field out of the message; no separator is added
        // between groups here.
        text += group.label + ToString(msg.*group.field);
    }
    return text;
}

}  // namespace KelvoraNative
