#include "kelvora/Records.h"

namespace KelvoraNative {

namespace {
const char* Bool(bool value) { return value ? "true" : "false"; }
}  // namespace

std::string ToString(const AssetMsg& msg)
{
    std::string text;
    text.reserve(256 + msg.name.size() + msg.createTime.size());
    text += "AssetMsg name: [" + msg.name + "] ";
    text += "Create time: [" + msg.createTime + "] ";
    text += "AssetType: [" + ToString(msg.type) + "] ";
    text += ToString(msg.quality) + " ";
    text += ToString(msg.priority) + " ";
    text += ToString(msg.stage) + " ";
    text += "rollback count: [" + std::to_string(msg.rollbackCount) + "] ";
    text += std::string("userSelected: [") + Bool(msg.userSelected) + "] ";
    text += std::string("isCancel: [") + Bool(msg.isCancel) + "] ";
    text += std::string("isDoublePublish: [") + Bool(msg.isDoublePublish) + "]";
    return text;
}

std::string ToString(const AssetMsg* msg) { return ToString(*msg); }

std::string ToString(QueueMsg msg)
{
    return "TaskRemain: " + std::to_string(msg.taskRemain) + " " + "TaskCount: " +
           std::to_string(msg.taskCount) + " " + ToString(msg.state);
}

std::string ToString(UserBehaviorMsg msg)
{
    return "CameraStatus: " + ToString(msg.camera) + "CameraHalStatus" + ToString(msg.cameraHal) +
           "PhotosStatus: " + ToString(msg.photos) + "ScreenStatus: " + ToString(msg.screen) +
           "WechatStatus: " + ToString(msg.wechat) + "systemLoadStatus: " + ToString(msg.sysLoad) +
           "HostStatus: " + ToString(msg.host);
}

}  // namespace KelvoraNative
