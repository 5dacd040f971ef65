// Domain enumerations shared by every component, with their text forms.
// The numeric values and texts are part of the library's external vocabulary: they appear in log
// lines, and some are read back from the configuration file and the asset table. Free functions,
// safe to call from any thread.
#pragma once

#include "kelvora/Export.h"

#include <cstdint>
#include <string>

namespace KelvoraNative {

// Keys of the host status manager.
enum class StatusKey : uint8_t {
    USER_BEHAVIOR_MSG = 0,
    KELVORA_STATE = 1,
    KELVORA_EVENT = 2,
    PRELO_STATE = 3,
    VASK_STATE = 4,
    PROCESS_FLOW = 5,
    PROCESS_RESULT = 6,
    ASSET_MSG = 7,
    QUEUE_MSG = 8,
    THERMAL_LEVEL = 9,
    BATTERY_LEVEL = 10,
};

// Behaviour groups named by the strategy configuration.
enum class UserBehaviorItem : uint8_t {
    CAMERA = 0,
    PHOTOS = 1,
    WECHAT_ALBUM = 2,
    LIGHT = 3,
    SYS_LOAD = 4,
    HOST = 5,
};

// One observed change of user behaviour, screen, system load or host lifecycle.
enum class UserBehaviorState : uint8_t {
    INVALID = 0,
    CAMERA_OPEN = 1,
    CAMERA_CLOSE = 2,
    CAMERA_HAL_OPEN = 3,
    CAMERA_HAL_CLOSE = 4,
    PHOTOS_OPEN = 5,
    PHOTOS_CLOSE = 6,
    LIGHT_ON = 7,
    LIGHT_OFF = 8,
    DESKTOP_ENTER = 9,
    DESKTOP_LEAVE = 10,
    WECHAT_ALBUM_OPEN = 11,
    WECHAT_ALBUM_CLOSE = 12,
    SYS_LOAD_HIGH = 13,
    SYS_LOAD_INTERACTIVE = 14,
    SYS_LOAD_NORMAL = 15,
    SYS_LOAD_RESOURCE_LIMIT = 16,
    HOST_START = 17,
    HOST_SUSPEND = 18,
    HOST_STOP = 19,
};

// Published state of the deferred session (KELVORA_STATE).
enum class KelvoraState : uint8_t {
    IDLE = 0,
    INIT = 1,
    BUSY = 2,
    STOP = 3,
    ABORT = 4,
    RELEASE = 5,
};

// Events of the session state machine.
enum class KelvoraEvent : uint8_t {
    NONE = 0,
    INIT_RESOURCES = 1,
    START_DISPATCH = 2,
    READY2PROCESS = 3,
    READY2STOP = 4,
    READY2RELEASE = 5,
    TRIGGER_DISPATCH = 6,
    ACTIVATE_DISPATCH = 7,
    RESUME_DISPATCH = 8,
    FINISH_DISPATCH = 9,
};

// State of the capture-side camera service as it reports it.
enum class PreloState : uint8_t {
    INVALID = 0,
    IDLE = 1,
    BUSY = 2,
    HAL_OPEN = 3,
    HAL_CLOSE = 4,
    SERVICE_DEAD = 5,
};

// State of the post-processing camera service.
enum class VaskState : uint8_t {
    ONLINE = 0,
    ACTIVE = 1,
    PENDING = 2,
    OFFLINE = 3,
};

// Command sent with a request to the post-processing service.
enum class VaskTask : uint8_t {
    TASK_START = 0,
    TASK_PROCESS = 1,
    TASK_STOP = 2,
    TASK_DELETE = 3,
    TASK_ABORT = 4,
    TASK_DELETE_ALL = 5,
};

// Result code of a post-processing request.
enum class VaskResult : uint8_t {
    SUCCESS = 0,
    FAIL = 1,
    COMM_FAIL = 2,
};

// How one asset is handled in the current pass (PROCESS_FLOW).
enum class ProcessFlow : uint8_t {
    INVALID = 0,
    VASK_FULL_PROCESS = 1,
    ESCAPE = 2,
    CANCEL = 3,
    SKIP = 4,
};

// Outcome of handling one asset (PROCESS_RESULT).
enum class ProcessResult : uint8_t {
    INVALID = 0,
    VASK_SUCCESS = 1,
    VASK_FAIL = 2,
    VASK_SERVICE_DEAD = 3,
    VASK_COMM_FAIL = 4,
    VASK_ABORT = 5,
    VASK_TIMEOUT = 6,
    ESCAPE_SUCCESS = 7,
    ESCAPE_FAIL = 8,
    CANCEL_SKIP = 9,
    ERROR_SKIP = 10,
};

// Answer to a request to cancel processing.
enum class CancelProcessResult : uint8_t {
    INVALID = 0,
    SUCCESS = 1,
    FAILED = 2,
    PROCESSING = 3,
};

// What the capture side says about the stored picture of an asset.
enum class AssetQuality : uint8_t {
    EMPTY = 0,
    ERROR = 1,
    LOW = 2,
    HIGH_WITHOUT_ESCAPE = 3,
    HIGH = 4,
};

// Requested processing speed; a lower value is more urgent.
enum class AssetPriority : uint8_t {
    HIGH_SPEED = 1,
    MIDDLE_SPEED = 2,
    REGULAR_SPEED = 3,
};

// Where an asset is in its life.
enum class AssetStage : uint8_t {
    GENERATIVE = 0,
    ACTIVE = 1,
    PROCESS = 2,
    ESCAPE = 3,
    POSTPROC = 4,
    DESTROY = 5,
};

// Whether an asset's handling is finished.
enum class AssetDesc : uint8_t {
    NOT_DONE = 0,
    DONE = 1,
};

// Kind of picture; stored in the asset table and named in the configuration.
enum class AssetType : uint8_t {
    UNKNOWN = 0,
    COMMON = 1,
    AIGC = 2,
};

// Which queue of the asset manager is meant.
enum class QueueType : uint8_t {
    QUICK = 0,
    DEFERRED = 1,
};

// One change of the queue counters reported under QUEUE_MSG.
enum class QueueState : uint8_t {
    ADD_QUEUE_TASK = 0,
    SUB_QUEUE_TASK = 1,
    SUB_QUEUE_TASK_WITH_COUNT_INCREASE = 2,
    SUB_QUEUE_TASK_WITH_SELECTED_INCREASE = 3,
    ADD_TASK_COUNT_WITH_SELECTED_CLEAR = 4,
    CLEAR_TASK_COUNT = 5,
    REBUILD_INVALID = 6,
    REBUILD_DOING = 7,
    REBUILD_DONE = 8,
};

// Device temperature band reported by the host.
enum class ThermalLevel : uint8_t {
    LEVEL_0 = 0,
    LEVEL_1 = 1,
    LEVEL_2 = 2,
    LEVEL_3 = 3,
    LEVEL_4 = 4,
};

// Battery band derived from the battery percentage.
enum class BatteryLevel : uint8_t {
    INVALID = 0,
    LEVEL_1 = 1,
    LEVEL_2 = 2,
    LEVEL_3 = 3,
};

// Published once (processed only) or twice (unprocessed first, then processed).
enum class PublishMode : uint8_t {
    INVALID = 0,
    SINGLE = 1,
    DOUBLE = 2,
};

// Which picture of an asset a publication carries.
enum class PublishState : uint8_t {
    INVALID = 0,
    ORIGINAL = 1,
    PROCESSED = 2,
};

// Text forms; a value outside its enumeration yields the fall-back text.
KELVORA_EXPORT std::string ToString(StatusKey value);
KELVORA_EXPORT std::string ToString(UserBehaviorItem value);
KELVORA_EXPORT std::string ToString(UserBehaviorState value);
KELVORA_EXPORT std::string ToString(KelvoraState value);
KELVORA_EXPORT std::string ToString(KelvoraEvent value);
KELVORA_EXPORT std::string ToString(PreloState value);
KELVORA_EXPORT std::string ToString(VaskState value);
KELVORA_EXPORT std::string ToString(VaskTask value);
KELVORA_EXPORT std::string ToString(VaskResult value);
KELVORA_EXPORT std::string ToString(ProcessFlow value);
KELVORA_EXPORT std::string ToString(ProcessResult value);
KELVORA_EXPORT std::string ToString(CancelProcessResult value);
KELVORA_EXPORT std::string ToString(AssetQuality value);
KELVORA_EXPORT std::string ToString(AssetPriority value);
KELVORA_EXPORT std::string ToString(AssetStage value);
KELVORA_EXPORT std::string ToString(AssetDesc value);
KELVORA_EXPORT std::string ToString(AssetType value);
KELVORA_EXPORT std::string ToString(QueueType value);
KELVORA_EXPORT std::string ToString(QueueState value);
KELVORA_EXPORT std::string ToString(ThermalLevel value);
KELVORA_EXPORT std::string ToString(BatteryLevel value);
KELVORA_EXPORT std::string ToString(PublishMode value);
KELVORA_EXPORT std::string ToString(PublishState value);
// Which directory the file utilities create; no text form.
enum class DirType : uint8_t {
    DOCUMENTS_CAMERA = 0,
    APP_DATA_CAMERA = 1,
};

// Read values back from configuration text and database columns: whole-string, case-sensitive
// match; anything else yields the enumeration's 0 value.
KELVORA_EXPORT AssetType ToAssetTypeEnum(const std::string& text);
KELVORA_EXPORT BatteryLevel ToBatteryLevelEnum(const std::string& text);
KELVORA_EXPORT PublishMode ToPublishModeEnum(const std::string& text);
KELVORA_EXPORT PublishState ToPublishStateEnum(const std::string& text);

}  // namespace KelvoraNative
