/*
 * Pins the exact texts that ToString gives for the library's enumerations and record structs, and
 * the lookups that turn text back into an enumeration. CheckTexts sweeps the full 8-bit range for
 * one enumeration, so each table states the text of the known values and the fall-back for the
 * rest. The record tests compare a complete formatted line in which those enumeration texts are
 * embedded, so a changed enumeration text can fail in both places. Spelling, case, spacing and the
 * number behind a value all count. The tests share no state and may run in any order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <utility>

#include "kelvora/Enums.h"
#include "kelvora/Records.h"

using namespace KelvoraNative;

namespace {

// Checks every listed value's text, and that every other 8-bit value gives the fall-back text.
template <typename E>
void CheckTexts(std::initializer_list<std::pair<int, const char*>> rows, const std::string& fallback)
{
    // One flag for each value a byte can hold. The row's number is used as an index without a
    // check, so rows must stay within 0 to 255.
    bool listed[256] = {};
    for (const auto& [value, text] : rows) {
        listed[value] = true;
        // The number is cast to the enumeration here, so a row ties the text to the numeric value
        // and not to the enumerator's name; renumbering an enumerator fails even if its text is
        // kept.
        EXPECT_EQ(ToString(static_cast<E>(value)), text) << "value " << value;
    }
    // The counter is an int on purpose: a uint8_t would wrap from 255 to 0 and the loop would
    // never end.
    for (int value = 0; value < 256; value++) {
        if (!listed[value]) {
            // Reached for numbers without a row. With the 11 rows of StatusKey, the values 11 to
            // 255 are checked here, 245 in total.
            EXPECT_EQ(ToString(static_cast<E>(value)), fallback) << "value " << value;
        }
    }
}

}  // namespace

// A new enumerator with its own text fails here until it gets a row, because its number is still
// expected to give the fall-back.
TEST(EnumText, EveryValueOfEveryEnumeration)
{
    // Values 0 to 10 have names; 11 is the first that must read "unknown".
    CheckTexts<StatusKey>({{0, "userBehaviorMsg"},
                           {1, "kelvoraState"},
                           {2, "kelvoraEvent"},
                           {3, "preloState"},
                           {4, "vaskState"},
                           {5, "processFlow"},
                           {6, "processResult"},
                           {7, "assetMsg"},
                           {8, "queueMsg"},
                           {9, "thermalLevel"},
                           {10, "batteryLevel"}},
                          "unknown");
    // These are bare words without a type prefix, and 6 is the first value that falls back.
    CheckTexts<UserBehaviorItem>(
        {{0, "camera"}, {1, "photos"}, {2, "wechatAlbum"}, {3, "light"}, {4, "sysLoad"}, {5, "host"}}, "invalid");
    // Value 0 and the fall-back share the text "invalid", so a printed "invalid" does not tell an
    // unset state from an out-of-range one. The UserBehaviorMsg test relies on the same word for
    // its unset fields.
    CheckTexts<UserBehaviorState>({{0, "invalid"},
                                   {1, "UserBehaviorState[camera_open]"},
                                   {2, "UserBehaviorState[camera_close]"},
                                   {3, "UserBehaviorState[camera_hal_open]"},
                                   {4, "UserBehaviorState[camera_hal_close]"},
                                   {5, "UserBehaviorState[photos_open]"},
                                   {6, "UserBehaviorState[photos_close]"},
                                   {7, "UserBehaviorState[light_on]"},
                                   {8, "UserBehaviorState[light_off]"},
                                   {9, "UserBehaviorState[desktop_enter]"},
                                   {10, "UserBehaviorState[desktop_leave]"},
                                   {11, "UserBehaviorState[wechatAlbum_open]"},
                                   {12, "UserBehaviorState[wechatAlbum_close]"},
                                   {13, "UserBehaviorState[sysLoad_high]"},
                                   {14, "UserBehaviorState[sysLoad_interactive]"},
                                   {15, "UserBehaviorState[sysLoad_normal]"},
                                   {16, "UserBehaviorState[sysLoad_resource_limit]"},
                                   {17, "UserBehaviorState[host_start]"},
                                   {18, "UserBehaviorState[host_suspend]"},
                                   {19, "UserBehaviorState[host_stop]"}},
                                  "invalid");
    // Here the fall-back carries the type's prefix, and no listed value shares it, so an
    // out-of-range state can be told apart in the output.
    CheckTexts<KelvoraState>({{0, "KelvoraState[IDLE]"},
                              {1, "KelvoraState[INIT]"},
                              {2, "KelvoraState[BUSY]"},
                              {3, "KelvoraState[STOP]"},
                              {4, "KelvoraState[ABORT]"},
                              {5, "KelvoraState[RELEASE]"}},
                             "KelvoraState[unknown]");
    // Value 0 prints the same "unknown" as the values from 10 upwards.
    CheckTexts<KelvoraEvent>({{0, "unknown"},
                              {1, "init_resources"},
                              {2, "start_dispatch"},
                              {3, "ready2process"},
                              {4, "ready2stop"},
                              {5, "ready2release"},
                              {6, "trigger_dispatch"},
                              {7, "activate_dispatch"},
                              {8, "resume_dispatch"},
                              {9, "finish_dispatch"}},
                             "unknown");
    // The fall-back is the text of value 5, not that of value 0: a number such as 6 or 255 reads
    // as SERVICE_DEAD, while INVALID is printed for 0 alone.
    CheckTexts<PreloState>({{0, "PreloState[INVALID]"},
                            {1, "PreloState[IDLE]"},
                            {2, "PreloState[BUSY]"},
                            {3, "PreloState[HAL_OPEN]"},
                            {4, "PreloState[HAL_CLOSE]"},
                            {5, "PreloState[SERVICE_DEAD]"}},
                           "PreloState[SERVICE_DEAD]");
    // The fall-back is written with a colon and a space, unlike the four rows, so code that
    // searches for "VaskState[" does not match it.
    CheckTexts<VaskState>(
        {{0, "VaskState[ONLINE]"}, {1, "VaskState[ACTIVE]"}, {2, "VaskState[PENDING]"}, {3, "VaskState[OFFLINE]"}},
        "VaskState: [UNKNOWN]");
    // Six values are named; the fall-back text belongs to none of them.
    CheckTexts<VaskTask>({{0, "VaskTask[TASK_START]"},
                          {1, "VaskTask[TASK_PROCESS]"},
                          {2, "VaskTask[TASK_STOP]"},
                          {3, "VaskTask[TASK_DELETE]"},
                          {4, "VaskTask[TASK_ABORT]"},
                          {5, "VaskTask[TASK_DELETE_ALL]"}},
                         "VaskTask[UNKNOWN]");
    // Values from 3 upwards give the UNKNOWN text, which differs from both failure texts.
    CheckTexts<VaskResult>({{0, "VaskResult[SUCCESS]"}, {1, "VaskResult[FAIL]"}, {2, "VaskResult[COMM_FAIL]"}},
                           "VaskResult[UNKNOWN]");
    // Out-of-range values are reported like value 0, as INVALID.
    CheckTexts<ProcessFlow>({{0, "ProcessFlow::INVALID"},
                             {1, "ProcessFlow::VASK_FULL_PROCESS"},
                             {2, "ProcessFlow::ESCAPE"},
                             {3, "ProcessFlow::CANCEL"},
                             {4, "ProcessFlow::SKIP"}},
                            "ProcessFlow::INVALID");
    // Eleven results, 0 to 10. As with ProcessFlow, 11 and above read like value 0.
    CheckTexts<ProcessResult>({{0, "ProcessResult::INVALID"},
                               {1, "ProcessResult::VASK_SUCCESS"},
                               {2, "ProcessResult::VASK_FAIL"},
                               {3, "ProcessResult::VASK_SERVICE_DEAD"},
                               {4, "ProcessResult::VASK_COMM_FAIL"},
                               {5, "ProcessResult::VASK_ABORT"},
                               {6, "ProcessResult::VASK_TIMEOUT"},
                               {7, "ProcessResult::ESCAPE_SUCCESS"},
                               {8, "ProcessResult::ESCAPE_FAIL"},
                               {9, "ProcessResult::CANCEL_SKIP"},
                               {10, "ProcessResult::ERROR_SKIP"}},
                              "ProcessResult::INVALID");
    // From 4 upwards the text is again that of value 0.
    CheckTexts<CancelProcessResult>({{0, "CancelProcessResult::INVALID"},
                                     {1, "CancelProcessResult::SUCCESS"},
                                     {2, "CancelProcessResult::FAILED"},
                                     {3, "CancelProcessResult::PROCESSING"}},
                                    "CancelProcessResult::INVALID");
    // The text of value 4 is what the filled AssetMsg test expects for AssetQuality::HIGH, and
    // that of value 0 is what a default AssetMsg prints, so a change to either has to be made in
    // both places.
    CheckTexts<AssetQuality>({{0, "AssetQuality: [EMTYP]"},
                              {1, "AssetQuality: [ERROR]"},
                              {2, "AssetQuality: [LOW]"},
                              {3, "AssetQuality: [HIGH_WITHOUT_ESCAPE]"},
                              {4, "AssetQuality: [HIGE]"}},
                             "AssetQuality: [UNKNOWN]");
    // The numbering starts at 1. Value 0 has no row, so the sweep demands the UNKNOWN text for it,
    // and that is also the text the default AssetMsg shows.
    CheckTexts<AssetPriority>({{1, "AssetPriority: [HIGH SPEED]"},
                               {2, "AssetPriority: [MIDDLE_SPEED]"},
                               {3, "AssetPriority: [REGULAR_SPEED]"}},
                              "AssetPriority: [UNKNOWN]");
    // Unlike the quality and priority texts, these have no colon and no brackets; AssetMsg inserts
    // them as they are.
    CheckTexts<AssetStage>({{0, "AssetStage::GENERATIVE"},
                            {1, "AssetStage::ACTIVE"},
                            {2, "AssetStage::PROCESS"},
                            {3, "AssetStage::ESCAPE"},
                            {4, "AssetStage::POSTPROC"},
                            {5, "AssetStage::DESTROY"}},
                           "AssetStage::UNKNOWN");
    // The fall-back equals the text of value 1, so this acts like a truth value: 0 gives NOT_DUNE
    // and each of the 255 other values gives DUNE.
    CheckTexts<AssetDesc>({{0, "AssetDesc[NOT_DUNE]"}, {1, "AssetDesc[DUNE]"}}, "AssetDesc[DUNE]");
    // "common" and "aigc" are also the words ToAssetTypeEnum accepts, so these two values survive
    // a trip to text and back.
    CheckTexts<AssetType>({{0, "unknown"}, {1, "common"}, {2, "aigc"}}, "unknown");
    // Both texts are plain words; 2 and above give "unknown".
    CheckTexts<QueueType>({{0, "quick"}, {1, "deferred"}}, "unknown");
    // Values 0 to 5 print a phrase and 6 to 8 a qualified name. The QueueMsg test shows one of
    // each kind at the end of its line.
    CheckTexts<QueueState>({{0, "add queue task"},
                            {1, "sub queue task"},
                            {2, "sub queue task with count increase"},
                            {3, "sub queue task with selected increase"},
                            {4, "add task count with selected clear"},
                            {5, "clear task count"},
                            {6, "QueueState::REBUILD_INVALID"},
                            {7, "QueueState::REBUILD_DOING"},
                            {8, "QueueState::REBUILD_DONE"}},
                           "QueueState::UNKNOWN");
    // Value 0 is a level of its own here, and the unknown text is kept for 5 and above.
    CheckTexts<ThermalLevel>({{0, "thermalLevel[level_0]"},
                              {1, "thermalLevel[level_1]"},
                              {2, "thermalLevel[level_2]"},
                              {3, "thermalLevel[level_3]"},
                              {4, "thermaLevel[level_4]"}},
                             "thermalLevel[unknown]");
    // In contrast to ThermalLevel, value 0 stands for the unknown level and shares its text with
    // the values from 4 upwards.
    CheckTexts<BatteryLevel>({{0, "batteryLevel[unknown]"},
                              {1, "batteryLevel[level_1]"},
                              {2, "batteryLevel[level_2]"},
                              {3, "batteryLevel[level_3]"}},
                             "batteryLevel[unknown]");
    CheckTexts<PublishMode>({{0, "invalid"}, {1, "publishMode[single]"}, {2, "publishMode[double]"}}, "invalid");
    // The printed form wraps the word, as in publishState[original], whereas the lookup test below
    // passes the bare word "original". The printed text and the parsed text are therefore two
    // different formats.
    CheckTexts<PublishState>({{0, "invalid"}, {1, "publishState[original]"}, {2, "publishState[processed]"}},
                             "invalid");
}

// The sweep in CheckTexts covers an enumeration completely only while its values fit in one byte.
TEST(EnumText, UnderlyingTypesAreSingleBytes)
{
    // These are checked while compiling, so a wider type stops the build before any test runs.
    static_assert(sizeof(StatusKey) == 1 && sizeof(AssetQuality) == 1 && sizeof(QueueState) == 1);
    // This is stricter than a size check: int8_t also takes one byte but would turn values above
    // 127 negative.
    static_assert(std::is_same_v<std::underlying_type_t<UserBehaviorState>, uint8_t>);
    static_assert(std::is_same_v<std::underlying_type_t<DirType>, uint8_t>);
    // DirType has no text table above, so this number is pinned directly.
    EXPECT_EQ(static_cast<int>(DirType::APP_DATA_CAMERA), 1);
}

// Every text goes through all four lookups. A word of one enumeration must give 0 in the other
// three, and a word of none must give 0 everywhere.
TEST(EnumText, StringToEnumerationIsExactAndCaseSensitive)
{
    // The four numbers are the expected results of the asset type, battery level, publish mode and
    // publish state lookups, in that order.
    struct Case {
        const char* text;
        int type, battery, mode, state;
    };
    // The last rows are near misses: "Level_1" and "Common" differ in case, "processed " and "
    // aigc" have a space too many, so the lookups must neither fold case nor trim. "level_4"
    // exists as a thermal level but not as a battery level, and the empty text gives 0 as well.
    const Case cases[] = {
        {"common", 1, 0, 0, 0},     {"aigc", 2, 0, 0, 0},   {"level_1", 0, 1, 0, 0}, {"level_2", 0, 2, 0, 0},
        {"level_3", 0, 3, 0, 0},    {"single", 0, 0, 1, 0}, {"double", 0, 0, 2, 0},  {"original", 0, 0, 0, 1},
        {"processed", 0, 0, 0, 2},  {"", 0, 0, 0, 0},       {"level_4", 0, 0, 0, 0}, {"Level_1", 0, 0, 0, 0},
        {"processed ", 0, 0, 0, 0}, {"Common", 0, 0, 0, 0}, {" aigc", 0, 0, 0, 0},   {"unknown", 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        // For "level_1" this expects 0 while the next check expects 1. The streamed text names the
        // failing row.
        EXPECT_EQ(static_cast<int>(ToAssetTypeEnum(c.text)), c.type) << c.text;
        EXPECT_EQ(static_cast<int>(ToBatteryLevelEnum(c.text)), c.battery) << c.text;
        EXPECT_EQ(static_cast<int>(ToPublishModeEnum(c.text)), c.mode) << c.text;
        EXPECT_EQ(static_cast<int>(ToPublishStateEnum(c.text)), c.state) << c.text;
    }
}

TEST(RecordText, DefaultAssetMsg)
{
    AssetMsg msg;
    // The literals are joined into a single line without line breaks. Flags print as words, and
    // the priority reads UNKNOWN because the default is none of the values 1 to 3.
    EXPECT_EQ(ToString(msg),
              "AssetMsg name: [] Create time: [] AssetType: [unknown] AssetQuality: [EMTYP] "
              "AssetPriority: [UNKNOWN] AssetStage::GENERATIVE rollback count: [0] "
              "userSelected: [false] isCancel: [false] isDoublePublish: [false]");
}

// Both overloads must give the same line, whether the record is passed directly or by pointer.
TEST(RecordText, FilledAssetMsgPointerAndValueAgree)
{
    AssetMsg msg;
    msg.name = "IMG_20261222_101010";
    msg.createTime = "2026-12-22 10:10:10";
    msg.type = AssetType::AIGC;
    msg.quality = AssetQuality::HIGH;
    msg.priority = AssetPriority::HIGH_SPEED;
    msg.stage = AssetStage::POSTPROC;
    // A negative count must keep its sign in the text.
    msg.rollbackCount = -1;
    msg.userSelected = true;
    // isCancel is left at its default, so the line mixes true and false and would reveal flags
    // printed in the wrong order.
    msg.isDoublePublish = true;
    msg.isQuickPublish = true;  // not part of the text
    const std::string expected =
        "AssetMsg name: [IMG_20261222_101010] Create time: [2026-12-22 10:10:10] AssetType: [aigc] "
        "AssetQuality: [HIGE] AssetPriority: [HIGH SPEED] AssetStage::POSTPROC rollback count: [-1] "
        "userSelected: [true] isCancel: [false] isDoublePublish: [true]";
    EXPECT_EQ(ToString(msg), expected);
    EXPECT_EQ(ToString(&msg), expected);
}

TEST(RecordText, QueueMsg)
{
    QueueMsg msg;
    // The state comes last and has no label of its own, since the enumeration's text already names
    // it.
    EXPECT_EQ(ToString(msg), "TaskRemain: 0 TaskCount: 0 QueueState::REBUILD_INVALID");
    msg.taskRemain = 3;
    msg.taskCount = 1;
    // Neither selected nor userClick may show up: the expected line below holds only the remaining
    // tasks, the count and the state.
    msg.selected = 9;
    msg.userClick = true;
    msg.state = QueueState::ADD_QUEUE_TASK;
    EXPECT_EQ(ToString(msg), "TaskRemain: 3 TaskCount: 1 add queue task");
    // The remaining count is printed as it is, not clamped to 0.
    msg.taskRemain = -2;
    EXPECT_EQ(ToString(msg), "TaskRemain: -2 TaskCount: 1 add queue task");
}

TEST(RecordText, UserBehaviorMsg)
{
    UserBehaviorMsg msg;
    // The parts follow each other without separators, and the label CameraHalStatus is joined
    // straight to its value. Code that splits this line has to look for the labels, not for
    // spaces.
    EXPECT_EQ(ToString(msg),
              "CameraStatus: invalidCameraHalStatusinvalidPhotosStatus: invalidScreenStatus: invalid"
              "WechatStatus: invalidsystemLoadStatus: invalidHostStatus: invalid");
    // Four of the seven fields are set, each with a different state, so a value printed under the
    // wrong label would be noticed. The photos, WeChat and system load fields must stay "invalid".
    msg.camera = UserBehaviorState::CAMERA_OPEN;
    msg.cameraHal = UserBehaviorState::CAMERA_HAL_CLOSE;
    msg.screen = UserBehaviorState::LIGHT_OFF;
    msg.host = UserBehaviorState::HOST_STOP;
    EXPECT_EQ(ToString(msg),
              "CameraStatus: UserBehaviorState[camera_open]CameraHalStatusUserBehaviorState[camera_hal_close]"
              "PhotosStatus: invalidScreenStatus: UserBehaviorState[light_off]WechatStatus: invalid"
              "systemLoadStatus: invalidHostStatus: UserBehaviorState[host_stop]");
}
