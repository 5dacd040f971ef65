/*
 * Turns the library's enums into text and turns four kinds of text back into enums. Each ToString
 * overload is chosen by the argument's type and switches without a default, so a compiler can warn
 * when a new enumerator has no case. The return after each switch catches values outside the
 * enumerators, which a cast can produce. The parsers compare whole strings and answer with an
 * invalid or unknown enumerator instead of failing. Nothing here keeps state, so calls need no
 * order or lock.
 */
#include "kelvora/Enums.h"

namespace KelvoraNative {

// Gives bare camelCase names without the enum's name around them, unlike most overloads below. No
// two keys share a text, and "unknown" is left for values outside the list.
std::string ToString(StatusKey value)
{
    switch (value) {
        case StatusKey::USER_BEHAVIOR_MSG: return "userBehaviorMsg";
        case StatusKey::KELVORA_STATE: return "kelvoraState";
        case StatusKey::KELVORA_EVENT: return "kelvoraEvent";
        case StatusKey::PRELO_STATE: return "preloState";
        case StatusKey::VASK_STATE: return "vaskState";
        case StatusKey::PROCESS_FLOW: return "processFlow";
        case StatusKey::PROCESS_RESULT: return "processResult";
        case StatusKey::ASSET_MSG: return "assetMsg";
        case StatusKey::QUEUE_MSG: return "queueMsg";
        case StatusKey::THERMAL_LEVEL: return "thermalLevel";
        case StatusKey::BATTERY_LEVEL: return "batteryLevel";
    }
    return "unknown";
}

// The texts are bare words, so a log line needs its own context to show that "camera" or "host" is
// a behaviour item. The fallback is "invalid" here, not "unknown" as for StatusKey.
std::string ToString(UserBehaviorItem value)
{
    switch (value) {
        case UserBehaviorItem::CAMERA: return "camera";
        case UserBehaviorItem::PHOTOS: return "photos";
        case UserBehaviorItem::WECHAT_ALBUM: return "wechatAlbum";
        case UserBehaviorItem::LIGHT: return "light";
        case UserBehaviorItem::SYS_LOAD: return "sysLoad";
        case UserBehaviorItem::HOST: return "host";
    }
    return "invalid";
}

// Valid states are wrapped as UserBehaviorState[...], while INVALID and unlisted values both give
// the bare word "invalid". A search for the wrapper therefore misses them.
std::string ToString(UserBehaviorState value)
{
    switch (value) {
        case UserBehaviorState::INVALID: return "invalid";
        case UserBehaviorState::CAMERA_OPEN: return "UserBehaviorState[camera_open]";
        case UserBehaviorState::CAMERA_CLOSE: return "UserBehaviorState[camera_close]";
        case UserBehaviorState::CAMERA_HAL_OPEN: return "UserBehaviorState[camera_hal_open]";
        case UserBehaviorState::CAMERA_HAL_CLOSE: return "UserBehaviorState[camera_hal_close]";
        case UserBehaviorState::PHOTOS_OPEN: return "UserBehaviorState[photos_open]";
        case UserBehaviorState::PHOTOS_CLOSE: return "UserBehaviorState[photos_close]";
        case UserBehaviorState::LIGHT_ON: return "UserBehaviorState[light_on]";
        case UserBehaviorState::LIGHT_OFF: return "UserBehaviorState[light_off]";
        case UserBehaviorState::DESKTOP_ENTER: return "UserBehaviorState[desktop_enter]";
        case UserBehaviorState::DESKTOP_LEAVE: return "UserBehaviorState[desktop_leave]";
        case UserBehaviorState::WECHAT_ALBUM_OPEN: return "UserBehaviorState[wechatAlbum_open]";
        case UserBehaviorState::WECHAT_ALBUM_CLOSE: return "UserBehaviorState[wechatAlbum_close]";
        case UserBehaviorState::SYS_LOAD_HIGH: return "UserBehaviorState[sysLoad_high]";
        case UserBehaviorState::SYS_LOAD_INTERACTIVE: return "UserBehaviorState[sysLoad_interactive]";
        case UserBehaviorState::SYS_LOAD_NORMAL: return "UserBehaviorState[sysLoad_normal]";
        case UserBehaviorState::SYS_LOAD_RESOURCE_LIMIT: return "UserBehaviorState[sysLoad_resource_limit]";
        case UserBehaviorState::HOST_START: return "UserBehaviorState[host_start]";
        case UserBehaviorState::HOST_SUSPEND: return "UserBehaviorState[host_suspend]";
        case UserBehaviorState::HOST_STOP: return "UserBehaviorState[host_stop]";
    }
    return "invalid";
}

// The fallback is in lower case inside the same wrapper, so it cannot be mistaken for one of the
// listed states.
std::string ToString(KelvoraState value)
{
    switch (value) {
        case KelvoraState::IDLE: return "KelvoraState[IDLE]";
        case KelvoraState::INIT: return "KelvoraState[INIT]";
        case KelvoraState::BUSY: return "KelvoraState[BUSY]";
        case KelvoraState::STOP: return "KelvoraState[STOP]";
        case KelvoraState::ABORT: return "KelvoraState[ABORT]";
        case KelvoraState::RELEASE: return "KelvoraState[RELEASE]";
    }
    return "KelvoraState[unknown]";
}

std::string ToString(KelvoraEvent value)
{
    switch (value) {
        // Same text as the fallback, so a log showing "unknown" does not tell NONE from a value
        // outside the list.
        case KelvoraEvent::NONE: return "unknown";
        case KelvoraEvent::INIT_RESOURCES: return "init_resources";
        case KelvoraEvent::START_DISPATCH: return "start_dispatch";
        case KelvoraEvent::READY2PROCESS: return "ready2process";
        case KelvoraEvent::READY2STOP: return "ready2stop";
        case KelvoraEvent::READY2RELEASE: return "ready2release";
        case KelvoraEvent::TRIGGER_DISPATCH: return "trigger_dispatch";
        case KelvoraEvent::ACTIVATE_DISPATCH: return "activate_dispatch";
        case KelvoraEvent::RESUME_DISPATCH: return "resume_dispatch";
        case KelvoraEvent::FINISH_DISPATCH: return "finish_dispatch";
    }
    return "unknown";
}

// INVALID has a text of its own and does not double as the fallback. An unlisted value shares its
// text with SERVICE_DEAD, so that text alone does not prove which of the two was passed.
std::string ToString(PreloState value)
{
    switch (value) {
        case PreloState::INVALID: return "PreloState[INVALID]";
        case PreloState::IDLE: return "PreloState[IDLE]";
        case PreloState::BUSY: return "PreloState[BUSY]";
        case PreloState::HAL_OPEN: return "PreloState[HAL_OPEN]";
        case PreloState::HAL_CLOSE: return "PreloState[HAL_CLOSE]";
        case PreloState::SERVICE_DEAD: return "PreloState[SERVICE_DEAD]";
    }
    return "PreloState[SERVICE_DEAD]";
}

std::string ToString(VaskState value)
{
    switch (value) {
        case VaskState::ONLINE: return "VaskState[ONLINE]";
        case VaskState::ACTIVE: return "VaskState[ACTIVE]";
        case VaskState::PENDING: return "VaskState[PENDING]";
        case VaskState::OFFLINE: return "VaskState[OFFLINE]";
    }
    // Written with a colon and a space, so a search for "VaskState[" finds the four listed states
    // but not this one.
    return "VaskState: [UNKNOWN]";
}

// Tells apart tasks that VaskTaskCode merges: TASK_ABORT and TASK_DELETE_ALL both have the code 0
// there but keep separate texts here. A log meant to identify the task should use this text, not
// the code.
std::string ToString(VaskTask value)
{
    switch (value) {
        case VaskTask::TASK_START: return "VaskTask[TASK_START]";
        case VaskTask::TASK_PROCESS: return "VaskTask[TASK_PROCESS]";
        case VaskTask::TASK_STOP: return "VaskTask[TASK_STOP]";
        case VaskTask::TASK_DELETE: return "VaskTask[TASK_DELETE]";
        case VaskTask::TASK_ABORT: return "VaskTask[TASK_ABORT]";
        case VaskTask::TASK_DELETE_ALL: return "VaskTask[TASK_DELETE_ALL]";
    }
    return "VaskTask[UNKNOWN]";
}

// FAIL and COMM_FAIL keep separate texts, so a log line shows whether the service refused a call
// or the call did not get through.
std::string ToString(VaskResult value)
{
    switch (value) {
        case VaskResult::SUCCESS: return "VaskResult[SUCCESS]";
        case VaskResult::FAIL: return "VaskResult[FAIL]";
        case VaskResult::COMM_FAIL: return "VaskResult[COMM_FAIL]";
    }
    return "VaskResult[UNKNOWN]";
}

// Uses the qualified C++ spelling instead of brackets. INVALID and unlisted values read the same.
std::string ToString(ProcessFlow value)
{
    switch (value) {
        case ProcessFlow::INVALID: return "ProcessFlow::INVALID";
        case ProcessFlow::VASK_FULL_PROCESS: return "ProcessFlow::VASK_FULL_PROCESS";
        case ProcessFlow::ESCAPE: return "ProcessFlow::ESCAPE";
        case ProcessFlow::CANCEL: return "ProcessFlow::CANCEL";
        case ProcessFlow::SKIP: return "ProcessFlow::SKIP";
    }
    return "ProcessFlow::INVALID";
}

// DeliverVaskResult produces three of these: VASK_SUCCESS, VASK_FAIL and CANCEL_SKIP. VASK_FAIL
// covers a failed status, a missing buffer and a failed save alike, so the cause has to be read
// from the delivery's own log lines. INVALID also serves as the text for unlisted values.
std::string ToString(ProcessResult value)
{
    switch (value) {
        case ProcessResult::INVALID: return "ProcessResult::INVALID";
        case ProcessResult::VASK_SUCCESS: return "ProcessResult::VASK_SUCCESS";
        case ProcessResult::VASK_FAIL: return "ProcessResult::VASK_FAIL";
        case ProcessResult::VASK_SERVICE_DEAD: return "ProcessResult::VASK_SERVICE_DEAD";
        case ProcessResult::VASK_COMM_FAIL: return "ProcessResult::VASK_COMM_FAIL";
        case ProcessResult::VASK_ABORT: return "ProcessResult::VASK_ABORT";
        case ProcessResult::VASK_TIMEOUT: return "ProcessResult::VASK_TIMEOUT";
        case ProcessResult::ESCAPE_SUCCESS: return "ProcessResult::ESCAPE_SUCCESS";
        case ProcessResult::ESCAPE_FAIL: return "ProcessResult::ESCAPE_FAIL";
        case ProcessResult::CANCEL_SKIP: return "ProcessResult::CANCEL_SKIP";
        case ProcessResult::ERROR_SKIP: return "ProcessResult::ERROR_SKIP";
    }
    return "ProcessResult::INVALID";
}

// The prefix matters because VaskResult has a SUCCESS too: one reads
// "CancelProcessResult::SUCCESS", the other "VaskResult[SUCCESS]". Unlisted values read as
// INVALID, not as PROCESSING or FAILED.
std::string ToString(CancelProcessResult value)
{
    switch (value) {
        case CancelProcessResult::INVALID: return "CancelProcessResult::INVALID";
        case CancelProcessResult::SUCCESS: return "CancelProcessResult::SUCCESS";
        case CancelProcessResult::FAILED: return "CancelProcessResult::FAILED";
        case CancelProcessResult::PROCESSING: return "CancelProcessResult::PROCESSING";
    }
    return "CancelProcessResult::INVALID";
}

// EMPTY and ERROR are listed values with their own texts; [UNKNOWN] appears only for a value
// outside the switch.
std::string ToString(AssetQuality value)
{
    switch (value) {
        case AssetQuality::EMPTY: return "AssetQuality: [EMTYP]";
        case AssetQuality::ERROR: return "AssetQuality: [ERROR]";
        case AssetQuality::LOW: return "AssetQuality: [LOW]";
        case AssetQuality::HIGH_WITHOUT_ESCAPE: return "AssetQuality: [HIGH_WITHOUT_ESCAPE]";
        case AssetQuality::HIGH: return "AssetQuality: [HIGE]";
    }
    return "AssetQuality: [UNKNOWN]";
}

// HIGH_SPEED and an unlisted value differ here, although VaskPriorityCode gives both the code 0.
std::string ToString(AssetPriority value)
{
    switch (value) {
        case AssetPriority::HIGH_SPEED: return "AssetPriority: [HIGH SPEED]";
        case AssetPriority::MIDDLE_SPEED: return "AssetPriority: [MIDDLE_SPEED]";
        case AssetPriority::REGULAR_SPEED: return "AssetPriority: [REGULAR_SPEED]";
    }
    return "AssetPriority: [UNKNOWN]";
}

// There is no UNKNOWN case in the switch, so "AssetStage::UNKNOWN" in a log means the value
// matched none of the six stages.
std::string ToString(AssetStage value)
{
    switch (value) {
        case AssetStage::GENERATIVE: return "AssetStage::GENERATIVE";
        case AssetStage::ACTIVE: return "AssetStage::ACTIVE";
        case AssetStage::PROCESS: return "AssetStage::PROCESS";
        case AssetStage::ESCAPE: return "AssetStage::ESCAPE";
        case AssetStage::POSTPROC: return "AssetStage::POSTPROC";
        case AssetStage::DESTROY: return "AssetStage::DESTROY";
    }
    return "AssetStage::UNKNOWN";
}

// Only NOT_DONE has a text to itself; DONE and unlisted values read alike.
std::string ToString(AssetDesc value)
{
    switch (value) {
        case AssetDesc::NOT_DONE: return "AssetDesc[NOT_DUNE]";
        case AssetDesc::DONE: return "AssetDesc[DUNE]";
    }
    return "AssetDesc[DUNE]";
}

// These bare words are the ones ToAssetTypeEnum compares with, so the two must change together.
// COMMON becomes "common" and parses back to COMMON; "unknown" matches no comparison there and so
// returns as UNKNOWN.
std::string ToString(AssetType value)
{
    switch (value) {
        case AssetType::UNKNOWN: return "unknown";
        case AssetType::COMMON: return "common";
        case AssetType::AIGC: return "aigc";
    }
    return "unknown";
}

// Both queue types are bare lower-case words; "unknown" is the same text that AssetType uses, so
// the two cannot be told apart by the word alone.
std::string ToString(QueueType value)
{
    switch (value) {
        case QueueType::QUICK: return "quick";
        case QueueType::DEFERRED: return "deferred";
    }
    return "unknown";
}

// Mixes two styles: the changes to tasks and counts read as plain phrases, while the rebuild
// states and the fallback carry the QueueState:: prefix. A search for that prefix finds only the
// second group.
std::string ToString(QueueState value)
{
    switch (value) {
        case QueueState::ADD_QUEUE_TASK: return "add queue task";
        case QueueState::SUB_QUEUE_TASK: return "sub queue task";
        case QueueState::SUB_QUEUE_TASK_WITH_COUNT_INCREASE: return "sub queue task with count increase";
        case QueueState::SUB_QUEUE_TASK_WITH_SELECTED_INCREASE: return "sub queue task with selected increase";
        case QueueState::ADD_TASK_COUNT_WITH_SELECTED_CLEAR: return "add task count with selected clear";
        case QueueState::CLEAR_TASK_COUNT: return "clear task count";
        case QueueState::REBUILD_INVALID: return "QueueState::REBUILD_INVALID";
        case QueueState::REBUILD_DOING: return "QueueState::REBUILD_DOING";
        case QueueState::REBUILD_DONE: return "QueueState::REBUILD_DONE";
    }
    return "QueueState::UNKNOWN";
}

std::string ToString(ThermalLevel value)
{
    switch (value) {
        case ThermalLevel::LEVEL_0: return "thermalLevel[level_0]";
        case ThermalLevel::LEVEL_1: return "thermalLevel[level_1]";
        case ThermalLevel::LEVEL_2: return "thermalLevel[level_2]";
        case ThermalLevel::LEVEL_3: return "thermalLevel[level_3]";
        case ThermalLevel::LEVEL_4: return "thermaLevel[level_4]";
    }
    return "thermalLevel[unknown]";
}

// The text is for reading, not for parsing back: LEVEL_1 gives "batteryLevel[level_1]", but
// ToBatteryLevelEnum accepts only "level_1" and would answer INVALID. INVALID itself shares the
// fallback's text.
std::string ToString(BatteryLevel value)
{
    switch (value) {
        case BatteryLevel::INVALID: return "batteryLevel[unknown]";
        case BatteryLevel::LEVEL_1: return "batteryLevel[level_1]";
        case BatteryLevel::LEVEL_2: return "batteryLevel[level_2]";
        case BatteryLevel::LEVEL_3: return "batteryLevel[level_3]";
    }
    return "batteryLevel[unknown]";
}

// SINGLE gives "publishMode[single]", which ToPublishModeEnum does not accept; it expects the bare
// "single".
std::string ToString(PublishMode value)
{
    switch (value) {
        case PublishMode::INVALID: return "invalid";
        case PublishMode::SINGLE: return "publishMode[single]";
        case PublishMode::DOUBLE: return "publishMode[double]";
    }
    return "invalid";
}

// As with the publish mode, the wrapped text does not parse back: "publishState[original]" would
// become INVALID in ToPublishStateEnum.
std::string ToString(PublishState value)
{
    switch (value) {
        case PublishState::INVALID: return "invalid";
        case PublishState::ORIGINAL: return "publishState[original]";
        case PublishState::PROCESSED: return "publishState[processed]";
    }
    return "invalid";
}
// Matches exactly, including case: "aigc" gives AIGC, while "AIGC" or "aigc " gives UNKNOWN. A
// caller cannot tell unrecognised text from the literal "unknown".
AssetType ToAssetTypeEnum(const std::string& text)
{
    if (text == "common") return AssetType::COMMON;
    if (text == "aigc") return AssetType::AIGC;
    return AssetType::UNKNOWN;
}

// Expects the level name with its prefix, so "level_2" gives LEVEL_2 but a plain "2" gives
// INVALID. There is no "level_0" here, unlike the thermal levels.
BatteryLevel ToBatteryLevelEnum(const std::string& text)
{
    if (text == "level_1") return BatteryLevel::LEVEL_1;
    if (text == "level_2") return BatteryLevel::LEVEL_2;
    if (text == "level_3") return BatteryLevel::LEVEL_3;
    return BatteryLevel::INVALID;
}

// Unrecognised text is not replaced by a default mode; the caller gets INVALID and has to handle
// it.
PublishMode ToPublishModeEnum(const std::string& text)
{
    if (text == "single") return PublishMode::SINGLE;
    if (text == "double") return PublishMode::DOUBLE;
    return PublishMode::INVALID;
}

// Accepts the two bare words only, so "processed" gives PROCESSED and "Processed" gives INVALID.
PublishState ToPublishStateEnum(const std::string& text)
{
    if (text == "original") return PublishState::ORIGINAL;
    if (text == "processed") return PublishState::PROCESSED;
    return PublishState::INVALID;
}

}  // namespace KelvoraNative
