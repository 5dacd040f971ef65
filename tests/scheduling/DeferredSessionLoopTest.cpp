/*
 * Runs a DeferredSession against mocked assets and generator and a scripted decision, from reading
 * its configuration to a full round. The session takes the current asset, the flow and the events
 * from a shared status manager and publishes its own states and events there, so the tests prepare
 * that object, call one step, and compare what StatusRecorder saw. Dispatch picks an asset,
 * Process handles the result reported for it, and Release, Stop and Finish end a round. The last
 * test connects these steps through a StateMachine, where each published event starts the next
 * step. Some steps run on other threads, so promises, atomics and bounded waits keep the order
 * fixed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <thread>

#include "SessionRig.h"
#include "concurrency/KelvoraThreadManager.h"
#include "concurrency/SerialThread.h"
#include "scheduling/StateMachine.h"
#include "support/LogCapture.h"

using namespace KelvoraNative;
using namespace kelvora_test;
using ::testing::_;
using ::testing::Invoke;
using ::testing::Return;

namespace {

// The session works with pointers to the record, so the returned copy must be stored in a variable
// that lives as long as the session may use it. The stage is left at its default, which the
// dispatch test relies on.
AssetMsg MakeAsset(const std::string& name, AssetQuality quality = AssetQuality::LOW)
{
    AssetMsg msg;
    msg.name = name;
    msg.type = AssetType::COMMON;
    msg.quality = quality;
    msg.priority = AssetPriority::REGULAR_SPEED;
    return msg;
}

// A valid session answers with a null pointer, and building a std::string from null is undefined.
// Here null becomes an empty string, so "" means that no section was refused.
std::string InvalidSection(const DeferredSession& session)
{
    const char* section = session.InvalidSection();
    return section != nullptr ? section : "";
}

// The bounds are not checked or swapped, so that inverted and empty ranges can be written as
// easily as good ones.
Json Range(int lower, int upper)
{
    Json range(Json::Format::Array);
    range.append(Json(lower));
    range.append(Json(upper));
    return range;
}

}  // namespace

// The values are read from the one summary line that construction logs. A value of the wrong JSON
// kind is skipped and leaves the default in place, unlike a value of the right kind that is out of
// bounds, which the next test covers.
TEST(DeferredSessionConfig, DelayKindsAreExact)
{
    struct Case {
        const char* what;
        // Edits a configuration that starts as an empty object, so each row states only what
        // differs from the defaults.
        std::function<void(Json&)> fill;
        const char* line;
    };
    const Case cases[] = {
        {"defaults", [](Json&) {}, "process: 15, dispatch: 3, preloIdle: 10, vaskComm: 3, spin: 500"},
        {"spin in seconds", [](Json& c) { c["delay"]["spin"] = 0.25; },
         "process: 15, dispatch: 3, preloIdle: 10, vaskComm: 3, spin: 250"},
        {"wrong kinds ignored",
         [](Json& c) {
             // A floating-point number is not taken for a whole-second delay, even when it has no
             // fraction: the summary still shows 15.
             c["delay"]["process"] = 20.0;
             // The reverse holds for spin, which must be a floating-point number. The integer 1 is
             // passed over and 500 milliseconds remain.
             c["delay"]["spin"] = 1;
             c["delay"]["vaskComm"] = "4";
         },
         "process: 15, dispatch: 3, preloIdle: 10, vaskComm: 3, spin: 500"},
        {"a delay that is no object keeps every default", [](Json& c) { c["delay"] = 5; },
         "process: 15, dispatch: 3, preloIdle: 10, vaskComm: 3, spin: 500"},
        {"integers taken",
         [](Json& c) {
             c["delay"]["process"] = 20;
             c["delay"]["dispatch"] = 4;
             c["delay"]["preloIdle"] = 7;
             c["delay"]["vaskComm"] = 2;
         },
         "process: 20, dispatch: 4, preloIdle: 7, vaskComm: 2, spin: 500"},
        {"the lowest values accepted",
         [](Json& c) {
             c["delay"]["process"] = 1;
             c["delay"]["dispatch"] = 1;
             // The idle delay alone among the whole-second values may be zero; the other three
             // need at least 1.
             c["delay"]["preloIdle"] = 0;
             c["delay"]["vaskComm"] = 1;
             c["delay"]["spin"] = 0.0;
         },
         "process: 1, dispatch: 1, preloIdle: 0, vaskComm: 1, spin: 0"},
        {"the highest values accepted",
         [](Json& c) {
             // The process delay has a lower ceiling than the other three, which may go up to
             // 86400, the seconds of a day.
             c["delay"]["process"] = 65535;
             c["delay"]["dispatch"] = 86400;
             c["delay"]["preloIdle"] = 86400;
             c["delay"]["vaskComm"] = 86400;
             // Written as 60.0 because an integer 60 would be ignored. The summary shows
             // milliseconds, hence 60000; in the same way 0.25 appears as 250.
             c["delay"]["spin"] = 60.0;
         },
         "process: 65535, dispatch: 86400, preloIdle: 86400, vaskComm: 86400, spin: 60000"},
    };
    for (const auto& c : cases) {
        Json config(Json::Format::Object);
        c.fill(config);
        // Must come before the session is built, since the constructor writes the summary.
        LogCapture::Get().Clear();
        auto status = std::make_shared<HostStatusMgr>();
        // The null collaborators are enough here because no step of the session is run, only its
        // construction.
        auto session = std::make_shared<DeferredSession>(status, nullptr, nullptr, nullptr, config);
        // Exactly one match, so the summary may be neither absent nor written twice.
        EXPECT_EQ(LogCapture::Get().Count("Kelvora_DeferredSession", c.line), 1u) << c.what;
    }
}

// A wait that gives up at once, or never ends, would lose photos or never process one.
TEST(DeferredSessionConfig, DelaysOutOfTheirBoundsMakeTheSessionInvalid)
{
    // Every ordered comparison with NaN is false, so a check that only asks whether a value is too
    // small or too large would let it through. The bounds test has to demand that the value lies
    // inside.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* key;
        // Held as a Json value so that one table can mix the integers of the first four keys with
        // the floating-point values of spin.
        Json value;
        const char* line;
    };
    // The rows sit next to a limit where that is possible: 0 and 65536 for process, -1 and 86401
    // for the idle delay. The large ones guard the conversion: 1e10 seconds would be 1e13
    // milliseconds, too much for a 32-bit integer, so the check has to come before the
    // multiplication. The NaN row leaves out the printed value, whose text differs between
    // libraries.
    const Case cases[] = {
        {"process", Json(0), "delay.process 0 refused, need 1 to 65535 seconds"},
        {"process", Json(-1), "delay.process -1 refused, need 1 to 65535 seconds"},
        {"process", Json(65536), "delay.process 65536 refused, need 1 to 65535 seconds"},
        {"dispatch", Json(0), "delay.dispatch 0 refused, need 1 to 86400 seconds"},
        {"dispatch", Json(-3), "delay.dispatch -3 refused, need 1 to 86400 seconds"},
        {"preloIdle", Json(-1), "delay.preloIdle -1 refused, need 0 to 86400 seconds"},
        {"preloIdle", Json(86401), "delay.preloIdle 86401 refused, need 0 to 86400 seconds"},
        {"vaskComm", Json(0), "delay.vaskComm 0 refused, need 1 to 86400 seconds"},
        {"vaskComm", Json(-1), "delay.vaskComm -1 refused, need 1 to 86400 seconds"},
        {"vaskComm", Json(2147483647), "delay.vaskComm 2147483647 refused, need 1 to 86400 seconds"},
        {"spin", Json(-0.001), "delay.spin -0.001 refused, need 0 to 60 seconds"},
        {"spin", Json(60.5), "delay.spin 60.5 refused, need 0 to 60 seconds"},
        {"spin", Json(1e10), "delay.spin 1e+10 refused, need 0 to 60 seconds"},
        {"spin", Json(-1e10), "delay.spin -1e+10 refused, need 0 to 60 seconds"},
        {"spin", Json(nan), "refused, need 0 to 60 seconds"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Json config(Json::Format::Object);
        // Indexing the empty configuration creates the inner delay object, which then holds this
        // one key.
        config["delay"][c.key] = c.value;
        LogCapture::Get().Clear();
        auto session =
            std::make_shared<DeferredSession>(std::make_shared<HostStatusMgr>(), nullptr, nullptr, nullptr, config);
        EXPECT_FALSE(session->IsValid());
        // The caller learns which section was refused, not which key; the key and its limits are
        // in the log.
        EXPECT_EQ(InvalidSection(*session), "delay");
        EXPECT_TRUE(LogCapture::Get().Contains(c.line));
        // The refused value is not taken: the summary shows the defaults.
        EXPECT_EQ(LogCapture::Get().Count("Kelvora_DeferredSession",
                                          "process: 15, dispatch: 3, preloIdle: 10, vaskComm: 3, spin: 500"),
                  1u);
    }
}

// A range needs exactly two integers with -1 <= lower < upper <= 100. Leaving out the ranges
// altogether is valid, but a section of another kind is not.
TEST(DeferredSessionConfig, FaultyBatteryRangesMakeTheSessionInvalid)
{
    struct Case {
        const char* what;
        std::function<void(Json&)> fill;
        // Decides two checks below: whether the session is valid, and whether "battery_range" is
        // named as the refused section.
        bool valid;
        const char* line;
    };
    // clang-format off
    const Case cases[] = {
        {"two integers", [](Json& c) { c["battery_range"]["level_1"] = Json(Json::Format::Array);
             // The position gives the meaning: the first element is the lower bound, the second
             // the upper one.
             c["battery_range"]["level_1"].append(Json(50));
             c["battery_range"]["level_1"].append(Json(100)); }, true, "level level_1, lower: 50, upper: 100"},
        {"no ranges", [](Json&) {}, true, "[Json] battery level"},
        {"not an array", [](Json& c) { c["battery_range"]["level_1"] = 5; }, false, "battery value in json must be array"},
        {"one bound", [](Json& c) { c["battery_range"]["level_2"].append(Json(1)); }, false,
         "battery value in json must be array of size 2"},
        {"a bound written as text", [](Json& c) {
             // The array has the right size, so this row gets past the shape check and fails on
             // reading the first bound as an integer.
             c["battery_range"]["level_1"].append(Json("50"));
             c["battery_range"]["level_1"].append(Json(100));
         }, false, "value format error"},
        {"a section that is no object", [](Json& c) { c["battery_range"] = Json(Json::Format::Array); }, false,
         "battery_range in json must be object"},
        {"the whole scale", [](Json& c) { c["battery_range"]["level_1"] = Range(-1, 100); }, true,
         "level level_1, lower: -1, upper: 100"},
        {"inverted", [](Json& c) { c["battery_range"]["level_2"] = Range(50, 20); }, false,
         "battery_range.level_2 [50, 20] refused, need -1 <= lower < upper <= 100"},
        {"holding no percentage", [](Json& c) { c["battery_range"]["level_2"] = Range(30, 30); }, false,
         "battery_range.level_2 [30, 30] refused, need -1 <= lower < upper <= 100"},
        {"below the scale", [](Json& c) { c["battery_range"]["level_3"] = Range(-2, 20); }, false,
         "battery_range.level_3 [-2, 20] refused, need -1 <= lower < upper <= 100"},
        {"above the scale", [](Json& c) { c["battery_range"]["level_1"] = Range(50, 101); }, false,
         "battery_range.level_1 [50, 101] refused, need -1 <= lower < upper <= 100"},
    };
    // clang-format on
    for (const auto& c : cases) {
        Json config(Json::Format::Object);
        c.fill(config);
        LogCapture::Get().Clear();
        auto status = std::make_shared<HostStatusMgr>();
        auto session = std::make_shared<DeferredSession>(status, nullptr, nullptr, nullptr, config);
        EXPECT_EQ(session->IsValid(), c.valid) << c.what;
        // An empty name goes with a valid session, so the verdict and the reported section cannot
        // disagree.
        EXPECT_EQ(InvalidSection(*session), c.valid ? "" : "battery_range") << c.what;
        EXPECT_TRUE(LogCapture::Get().Contains(c.line)) << c.what;
    }
}

// ---- Dispatch ----

TEST(DeferredSessionDispatch, DecisionAndDequeueOutcomes)
{
    // One row scripts a complete pass: what the decision answers, what each dequeue finds, and
    // what the session must then publish. A first miss does not end the pass if assets are still
    // counted: the session assembles the queues and tries once more. In "two types, found after
    // assembling" the count is 2, the first call finds nothing, Assemble runs once, and the second
    // call brings the asset. With a count of 0 the same miss stops at once.
    struct Case {
        const char* what;
        std::vector<std::string> types;
        KelvoraEvent decided;
        // Assets counted as remaining before the pass; it decides whether a miss with several
        // types is worth a second try.
        int taskRemain;
        std::vector<bool> dequeueFinds;  // one entry per Dequeue call the pass may make
        bool queueEmpty;
        int assembles;
        KelvoraEvent published;
        // An empty text means that no log line is demanded, not that none may appear.
        const char* line;
    };
    // clang-format off
    const Case cases[] = {
        {"stop without touching the queue", {}, KelvoraEvent::READY2STOP, 0, {}, true, 0, KelvoraEvent::READY2STOP, ""},
        {"release passes through", {}, KelvoraEvent::READY2RELEASE, 0, {}, true, 0, KelvoraEvent::READY2RELEASE, ""},
        {"asset found", {"common"}, KelvoraEvent::READY2PROCESS, 1, {true}, false, 0, KelvoraEvent::READY2PROCESS, ""},
        {"one type, queue empty", {"common"}, KelvoraEvent::READY2PROCESS, 0, {false}, true, 0, KelvoraEvent::READY2STOP, ""},
        {"two types, nothing counted", {"common", "aigc"}, KelvoraEvent::READY2PROCESS, 0, {false}, false, 0,
         KelvoraEvent::READY2STOP, "assetMsg is nullptr, stop"},
        {"two types, found after assembling", {"common", "aigc"}, KelvoraEvent::READY2PROCESS, 2, {false, true},
         false, 1, KelvoraEvent::READY2PROCESS, "assetMsg is nullptr, stop"},
        {"one type not empty, still nothing", {"common"}, KelvoraEvent::READY2PROCESS, 1, {false, false}, false, 1,
         KelvoraEvent::READY2STOP, "queue not emtpy, but assetMsg is nullptr, stop"},
        {"no types but asked to process", {}, KelvoraEvent::READY2PROCESS, 0, {false}, true, 0,
         KelvoraEvent::READY2STOP, ""},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SessionRig rig;
        ON_CALL(*rig.assets, RemoveIf()).WillByDefault(Return(1));  // the counted assets are alive
        rig.AddTasks(c.taskRemain);
        AssetMsg asset = MakeAsset("IMG_1");
        rig.Track(asset);
        // Atomic because the dequeue runs on another thread than the test, which reads the number
        // afterwards.
        std::atomic<size_t> calls{0};
        std::atomic<int> decided{0};
        ON_CALL(*rig.assets, Dequeue(QueueType::DEFERRED, ::testing::A<std::vector<std::string>>()))
            .WillByDefault(Invoke([&](QueueType, std::vector<std::string> types) -> AssetMsg* {
                EXPECT_EQ(types, c.types);
                // The n-th call uses the n-th entry of the row. A call beyond the list finds
                // nothing, so an unexpected extra try cannot run past the end of the vector.
                const size_t i = calls++;
                return i < c.dequeueFinds.size() && c.dequeueFinds[i] ? &asset : nullptr;
            }));
        ON_CALL(*rig.assets, IsQueueEmpty(_)).WillByDefault(Return(c.queueEmpty));
        // Zero is an expectation too: in most rows an Assemble call would fail the test.
        EXPECT_CALL(*rig.assets, Assemble()).Times(c.assembles);
        rig.decision->decideDispatch = [&] { return std::make_tuple(c.types, c.decided); };
        // The choice of a flow must be made for the very record that was dequeued, and once at
        // most; the counter is compared below.
        rig.decision->decideProcess = [&](AssetMsg* msg) {
            EXPECT_EQ(msg, &asset);
            decided++;
        };
        StatusRecorder recorder(rig.status);
        // The rig's own setup may have logged, and the line of the row has to be counted for this
        // pass alone.
        LogCapture::Get().Clear();
        rig.session->Dispatch();

        // Whatever the outcome, a pass publishes BUSY first and then a single event. A second
        // event would start two steps at once in the running loop.
        EXPECT_EQ(recorder.Entries(), (std::vector<std::string>{ToString(KelvoraState::BUSY), ToString(c.published)}));
        // A decision to stop or release must leave the queue alone, since an asset taken out now
        // would have nobody to process it.
        if (c.decided != KelvoraEvent::READY2PROCESS) {
            EXPECT_EQ(calls.load(), 0u);
        }
        const bool found = c.published == KelvoraEvent::READY2PROCESS;
        AssetMsg* current = nullptr;
        // The type of the variable selects what is read: an asset pointer asks for the current
        // asset, an event variable elsewhere for the last event.
        rig.status->GetStatus(current);
        EXPECT_EQ(current, found ? &asset : nullptr);
        EXPECT_EQ(decided.load(), found ? 1 : 0);
        // GENERATIVE is the stage a new record has here, so it shows that an unsuccessful pass did
        // not touch the asset. Only a found one becomes ACTIVE.
        EXPECT_EQ(asset.stage, found ? AssetStage::ACTIVE : AssetStage::GENERATIVE);
        if (*c.line != '\0') {
            EXPECT_EQ(LogCapture::Get().Count("Kelvora_DeferredSession", c.line), 1u);
        }
        ::testing::Mock::VerifyAndClearExpectations(rig.assets.get());
    }
}

// The asset leaves the queue after the session has stopped waiting for it. Unless the late step
// puts it back, it would be in no queue and never be processed.
TEST(DeferredSessionDispatch, TimedOutPassStopsTheRoundAndTheLateAssetIsPutBack)
{
    Delays delays;
    // One second, so that the blocked dequeue outlasts the wait without slowing the test much.
    delays.dispatch = 1;
    SessionRig rig(delays);
    AssetMsg asset = MakeAsset("IMG_late");
    std::promise<void> gate;
    // A shared future may be waited on by more than one call, which a plain one obtained from the
    // promise does not promise once its value has been taken.
    auto opened = gate.get_future().share();
    // A promise can be fulfilled once, so a second Requeue of the asset would throw instead of
    // passing unnoticed.
    std::promise<AssetMsg*> requeued;
    rig.decision->decideDispatch = [] {
        return std::make_tuple(std::vector<std::string>{"common"}, KelvoraEvent::READY2PROCESS);
    };
    std::atomic<int> decided{0};
    rig.decision->decideProcess = [&](AssetMsg*) { decided++; };
    ON_CALL(*rig.assets, Dequeue(QueueType::DEFERRED, ::testing::A<std::vector<std::string>>()))
        .WillByDefault(Invoke([&](QueueType, std::vector<std::string>) {
            opened.wait();
            return &asset;
        }));
    ON_CALL(*rig.assets, Requeue(_)).WillByDefault(Invoke([&](AssetMsg* msg) { requeued.set_value(msg); }));
    StatusRecorder recorder(rig.status);
    LogCapture::Get().Clear();

    // Returns after the one-second limit while the dequeue is still held at the gate, so the
    // checks that follow see the state before the late asset arrives.
    rig.session->Dispatch();
    EXPECT_EQ(LogCapture::Get().Count("dispatch timeout"), 1u);
    EXPECT_EQ(recorder.Entries(),
              (std::vector<std::string>{ToString(KelvoraState::BUSY), ToString(KelvoraEvent::READY2STOP)}));

    // From here on the dequeue hands over its asset although the round has already been stopped.
    gate.set_value();
    auto late = requeued.get_future();
    // The requeue happens on the other thread, so the test waits for it. The 30 seconds are only a
    // bound that turns a hang into a failure.
    ASSERT_EQ(late.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(late.get(), &asset);
    AssetMsg* current = nullptr;
    rig.status->GetStatus(current);
    // The late asset must not become the current one, or the next step would work on a record that
    // is also back in its queue.
    EXPECT_EQ(current, nullptr);
    EXPECT_EQ(decided.load(), 0);
}

// The last outside reference goes away while a step still works with the session. The step has to
// hold a reference of its own, otherwise it would go on with a destroyed object.
TEST(DeferredSessionDispatch, SessionDestroyedWhileTheDequeueStepRuns)
{
    Delays delays;
    delays.dispatch = 1;
    auto rig = std::make_unique<SessionRig>(delays);
    std::promise<void> gate;
    auto opened = gate.get_future().share();
    std::promise<void> returned;
    rig->decision->decideDispatch = [] {
        return std::make_tuple(std::vector<std::string>{"common"}, KelvoraEvent::READY2PROCESS);
    };
    ON_CALL(*rig->assets, Dequeue(QueueType::DEFERRED, ::testing::A<std::vector<std::string>>()))
        .WillByDefault(Invoke([&](QueueType, std::vector<std::string>) -> AssetMsg* {
            opened.wait();
            return nullptr;
        }));
    // The dequeue is blocked, so this call ends through its one-second limit and leaves the step
    // behind.
    rig->session->Dispatch();  // times out, the task still runs
    // Watches the session without keeping it alive, so that expired() tells whether somebody else
    // still does.
    std::weak_ptr<DeferredSession> weak = rig->session;
    auto assets = rig->assets;
    // After a dequeue that found nothing the step asks whether the queue is empty. That question
    // comes after the gate, so answering it proves that the step went on using the session after
    // the owner let go.
    ON_CALL(*assets, IsQueueEmpty(_)).WillByDefault(Invoke([&](const std::string&) {
        returned.set_value();
        return true;
    }));
    // The rig gives up its reference; the weak pointer above does not count as one.
    rig->session.reset();
    // The running step keeps the session until it is done with it.
    EXPECT_FALSE(weak.expired());
    gate.set_value();
    ASSERT_EQ(returned.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // The step is waited for up to its last log line, because the mocked calls refer to local
    // promises that vanish when the test returns.
    ASSERT_TRUE(LogCapture::Get().WaitFor("dequeue asset success"));
    // The rig goes only after the step has finished with the mocks it owns.
    rig.reset();
}

// ---- Process and PostProcess ----

TEST(DeferredSessionProcess, EachResultIsHandled)
{
    // DELETED_IN_SERVICE: the user deletes the photo while the service has it, then it reports.
    enum class Report { NOW, NEVER, DELETED_IN_SERVICE };
    // A row gives the flow chosen for the asset, the report that comes back, and the state
    // everything must be in afterwards. The three questions are whether the photo is finished,
    // tried again or held back, what is counted, and which calls reach the database and the
    // service.
    struct Case {
        const char* what;
        ProcessFlow flow;
        ProcessResult reported;  // what the image generator reports for a full process or escape
        Report report;
        AssetQuality quality;
        // Set before Process starts, as for a photo deleted between the decision and the work.
        // DELETED_IN_SERVICE sets the same flag later, during the processing itself.
        bool isCancel;
        bool userSelected;
        // expectations
        const char* resultLine;
        // Whether the asset returns to its queue. If it does not and its stage is not DESTROY
        // either, it is held back with its count kept, as after a failed escape.
        bool requeued;
        AssetQuality qualityAfter;
        AssetStage stageAfter;
        // One asset is counted at the start, so a remainder of 0 means it is done with and 1 that
        // it is still owed. A finished photo raises either the general count or, if the user
        // selected it, the selected one, never both.
        int remainAfter, countAfter, selectedAfter;
        // Each flag stands for observable effects: a database update plus cleared temporary files,
        // a raised rollback count, an abort sent without a report, a new connection to the
        // service, and a published ABORT state.
        bool published, cleanedUp, rollback, abortWithoutReport, reconnect, abortState;
    };
    const auto Q = AssetQuality::LOW;
    // Such an asset has no unprocessed picture to fall back on. A failure therefore keeps its
    // quality and raises the rollback count, while a HIGH one drops to LOW and leaves the rollback
    // count alone.
    const auto HWE = AssetQuality::HIGH_WITHOUT_ESCAPE;
    const auto D = AssetStage::DESTROY;
    const auto P = AssetStage::PROCESS;
    // clang-format off
    const Case cases[] = {
        {"success", ProcessFlow::VASK_FULL_PROCESS, ProcessResult::VASK_SUCCESS, Report::NOW, Q, false, false,
         "", false, Q, D, 0, 1, 0, true, true, false, false, false, false},
        {"success, user selected", ProcessFlow::VASK_FULL_PROCESS, ProcessResult::VASK_SUCCESS, Report::NOW, Q, false,
         true, "", false, Q, D, 0, 0, 1, true, true, false, false, false, false},
        {"escape success", ProcessFlow::ESCAPE, ProcessResult::ESCAPE_SUCCESS, Report::NOW, Q, false, false, "",
         false, Q, D, 0, 1, 0, false, true, false, false, false, false},
        // It has no unprocessed picture: giving up would lose the photo, so it is counted and tried again.
        {"fail of a serialized-only asset is tried again", ProcessFlow::VASK_FULL_PROCESS, ProcessResult::VASK_FAIL,
         Report::NOW, HWE, false, false, "[Process] ProcessResult::VASK_FAIL", true, HWE, P, 1, 0, 0, false, false,
         true, false, false, false},
        // The picture could not be written into the photo directory: kept, counted, held back.
        {"escape fail keeps the photo", ProcessFlow::ESCAPE, ProcessResult::ESCAPE_FAIL, Report::NOW, Q, false, false,
         "photo IMG_7 kept with its row and capture file", false, Q, AssetStage::ACTIVE, 1, 0, 0, false, false, false,
         false, false, false},
        {"cancel", ProcessFlow::CANCEL, ProcessResult::INVALID, Report::NOW, Q, false, false, "", false, Q,
         D, 0, 0, 0, false, true, false, false, false, false},
        {"skip", ProcessFlow::SKIP, ProcessResult::INVALID, Report::NOW, Q, false, false, "", false, Q, D, 0, 0, 0,
         false, false, false, false, false, false},
        // At its rollback limit without a picture to escape with: kept, counted, out of its queue.
        {"skip at the rollback limit keeps a serialized-only photo", ProcessFlow::SKIP, ProcessResult::INVALID,
         Report::NOW, HWE, false, false, "photo IMG_7 kept with its row", false, HWE, AssetStage::ACTIVE, 1, 0, 0,
         false, false, false, false, false, false},
        {"unknown flow", ProcessFlow::INVALID, ProcessResult::INVALID, Report::NOW, Q, false, false, "", false, Q, D,
         0, 0, 0, false, false, false, false, false, false},
        {"fail lowers the quality", ProcessFlow::VASK_FULL_PROCESS, ProcessResult::VASK_FAIL, Report::NOW,
         AssetQuality::HIGH, false, false, "", true, Q, P, 1, 0, 0, false, false, false, false, false, false},
        {"service dead", ProcessFlow::VASK_FULL_PROCESS, ProcessResult::VASK_SERVICE_DEAD, Report::NOW, Q, false,
         false, "", true, Q, P, 1, 0, 0, false, false, true, false, false, false},
        {"comm fail", ProcessFlow::VASK_FULL_PROCESS, ProcessResult::VASK_COMM_FAIL, Report::NOW, Q, false, false, "",
         true, Q, P, 1, 0, 0, false, false, true, false, false, false},
        {"abort of a cancelled asset", ProcessFlow::VASK_FULL_PROCESS, ProcessResult::VASK_ABORT,
         Report::DELETED_IN_SERVICE, Q, false, false, "", true, Q, P, 1, 0, 0, false, false, false, false, true, false},
        // Deleted (answered success) while the service's result was on its way: never published.
        {"deleted as its result came", ProcessFlow::VASK_FULL_PROCESS, ProcessResult::VASK_SUCCESS,
         Report::DELETED_IN_SERVICE, Q, false, false, "photo IMG_7 deleted meanwhile, not published", false, Q, D, 0,
         0, 0, false, true, false, false, false, false},
        // Deleted (and answered success) after the decision but before the escape began: never published.
        {"deleted as it was decided", ProcessFlow::ESCAPE, ProcessResult::ESCAPE_SUCCESS, Report::NOW, Q, true, false,
         "photo IMG_7 deleted meanwhile, not escaped", false, Q, D, 0, 0, 0, false, true, false, false, false,
         false},
        {"abort", ProcessFlow::VASK_FULL_PROCESS, ProcessResult::VASK_ABORT, Report::NOW, Q, false, false, "", true, Q,
         P, 1, 0, 0, false, false, false, false, false, true},
        {"time-out lowers the quality", ProcessFlow::VASK_FULL_PROCESS, ProcessResult::INVALID, Report::NEVER,
         AssetQuality::HIGH, false, false, "", true, Q, P, 1, 0, 0, false, false, false, true, false, false},
        {"time-out keeps a serialized-only asset", ProcessFlow::VASK_FULL_PROCESS, ProcessResult::INVALID,
         Report::NEVER, HWE, false, false, "[Process] ProcessResult::VASK_TIMEOUT", true, HWE, P, 1, 0, 0, false, false, false, true, false, false},
        // A wake-up without a result (a late answer meant for an earlier asset) left the asset out of every
        // queue; it is tried again.
        {"result out of the table is tried again", ProcessFlow::VASK_FULL_PROCESS, ProcessResult::INVALID,
         Report::NOW, Q, false, false, "processResult not match standard options", true, Q, P, 1, 0, 0, false, false,
         false, false, false, false},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Delays delays;
        // Rows without a report wait for the time-out, so it is short there. The others get 30
        // seconds, so that a slow machine does not turn a reported result into a time-out.
        delays.process = c.report == Report::NEVER ? 1 : 30;
        SessionRig rig(delays);
        rig.AddTasks(1);  // the last asset: the clean-up is waited for
        AssetMsg asset = MakeAsset("IMG_7", c.quality);
        rig.Track(asset);
        asset.isCancel = c.isCancel;
        asset.userSelected = c.userSelected;
        // Process takes no arguments: it finds the asset and the flow in the status manager, so
        // both must be stored before the call.
        rig.status->SetStatus(&asset);
        rig.status->SetStatus(c.flow);
        rig.decision->validate = [&](const std::string& type, bool selected) {
            EXPECT_EQ(type, ToString(AssetType::COMMON));
            EXPECT_EQ(selected, c.userSelected);
            return true;
        };
        // Plays the service for the full process and the escape. The order matters: the deletion
        // is marked first, then the picture is written, and the report comes last because it wakes
        // the waiting session, which then looks at the other two.
        auto report = [&] {
            if (c.report == Report::DELETED_IN_SERVICE) {
                asset.isCancel = true;
            }
            if (c.report != Report::NEVER) {
                if (c.reported == ProcessResult::VASK_SUCCESS) {
                    rig.WriteProcessed("IMG_7");
                }
                rig.Report(c.reported);
            }
        };
        // The priority must be the one MakeAsset gave the record. A call with another priority
        // would not reach this action, and no result would be reported.
        ON_CALL(*rig.generator, ProcessAsset("IMG_7", AssetPriority::REGULAR_SPEED)).WillByDefault(Invoke(report));
        ON_CALL(*rig.generator, EscapeAsset("IMG_7")).WillByDefault(Invoke(report));
        // A skip is answered with one of two results, depending on whether it was asked for
        // because of a cancellation.
        ON_CALL(*rig.generator, SkipAsset(_)).WillByDefault(Invoke([&](bool cancelled) {
            rig.Report(cancelled ? ProcessResult::CANCEL_SKIP : ProcessResult::ERROR_SKIP);
        }));
        const std::string capture = rig.root + "/IMG_7.tmp";
        // The stream is a temporary, so the file is written and closed at the end of this
        // statement and its later removal can be checked.
        std::ofstream(capture) << "jpeg";
        ON_CALL(*rig.assets, GetAssetPath("IMG_7")).WillByDefault(Return(capture));
        // Two overloads: the path of the capture file, and the path the host is told once the
        // photo is processed. The second is only compared as text; no file is created there.
        ON_CALL(*rig.assets, GetAssetPath("IMG_7", PublishState::PROCESSED)).WillByDefault(Return("/dcim/IMG_7.jpg"));
        std::vector<std::string> published;
        rig.session->RegisterPublishImageCapability([&](const std::string& path) { published.push_back(path); });

        // The mock expectations have to be in place before Process runs, and a Times(0) forbids
        // the call just as a Times(1) demands it.
        EXPECT_CALL(*rig.assets, Requeue(&asset)).Times(c.requeued ? 1 : 0);
        EXPECT_CALL(*rig.assets, UpdateDBProcessState("IMG_7")).Times(c.cleanedUp ? 1 : 0);
        EXPECT_CALL(*rig.generator, ClearTempFiles("IMG_7")).Times(c.cleanedUp ? 1 : 0);
        EXPECT_CALL(*rig.assets, UpdateDBRollbackCount("IMG_7")).Times(c.rollback ? 1 : 0);
        EXPECT_CALL(*rig.generator, AbortProcess(false)).Times(c.abortWithoutReport ? 1 : 0);
        EXPECT_CALL(*rig.generator, ConnectService()).Times(c.reconnect ? 1 : 0);
        // Created after the asset and the flow were stored, so that the entries begin with what
        // Process itself publishes.
        StatusRecorder recorder(rig.status);
        LogCapture::Get().Clear();
        // A picture the service's answer left under its output name, whatever the session ends
        // with (an answer taken just before an abort or a time-out, one for a deleted photo).
        rig.WriteProcessed("IMG_7");

        rig.session->Process();

        // It has its published name only when the host is told of it; otherwise it is gone.
        EXPECT_FALSE(std::filesystem::exists(OutputPathOf(rig.Processed("IMG_7"))));
        // Not the same as being told nothing: an escape that succeeds also counts the photo, yet
        // leaves no processed picture under this name.
        EXPECT_EQ(std::filesystem::exists(rig.Processed("IMG_7")),
                  c.published && c.reported == ProcessResult::VASK_SUCCESS);
        EXPECT_EQ(asset.quality, c.qualityAfter);
        EXPECT_EQ(asset.stage, c.stageAfter);
        const QueueMsg queue = rig.Queue();
        // Read from a copy taken after Process returned. These counters steer later passes, so a
        // photo that is requeued but no longer counted could be left behind.
        EXPECT_EQ(queue.taskRemain, c.remainAfter);
        EXPECT_EQ(queue.taskCount, c.countAfter);
        EXPECT_EQ(queue.selected, c.selectedAfter);
        EXPECT_EQ(published, c.published ? std::vector<std::string>{"/dcim/IMG_7.jpg"} : std::vector<std::string>{});
        // The capture file goes only if the clean-up ran and the photo was published or deleted.
        // After a successful escape the clean-up runs too, but the file stays: cleanedUp is true,
        // published is false and nothing was cancelled.
        EXPECT_EQ(std::filesystem::exists(capture),
                  !(c.cleanedUp && (c.published || c.flow == ProcessFlow::CANCEL || asset.isCancel)));
        const auto entries = recorder.Entries();
        EXPECT_EQ(std::count(entries.begin(), entries.end(), ToString(KelvoraState::ABORT)), c.abortState ? 1 : 0);
        ASSERT_FALSE(entries.empty());
        // Every row ends by asking for the next dispatch, failures and time-outs included. Without
        // that event the loop would stand still after the first photo that goes wrong.
        EXPECT_EQ(entries.back(), ToString(KelvoraEvent::TRIGGER_DISPATCH));
        // The pass is over: nobody can reach the record through the status manager any more.
        AssetMsg* current = &asset;
        rig.status->GetStatus(current);
        EXPECT_EQ(current, nullptr);
        if (*c.resultLine != '\0') {
            EXPECT_TRUE(LogCapture::Get().Contains(c.resultLine)) << c.resultLine;
        }
        ::testing::Mock::VerifyAndClearExpectations(rig.assets.get());
        ::testing::Mock::VerifyAndClearExpectations(rig.generator.get());
    }
}

// The service's picture cannot take its published name (a directory stands there): the host is not
// told, the photo is kept as after a failed try, and its picture does not stay behind.
TEST(DeferredSessionProcess, AProcessedPictureThatCannotTakeItsNameIsTriedAgain)
{
    SessionRig rig;
    // Two counted assets, so this one is not the last, and the remainder of 2 below shows that a
    // failed try takes nothing off.
    rig.AddTasks(2);
    AssetMsg asset = MakeAsset("IMG_8", AssetQuality::HIGH);
    rig.Track(asset);
    rig.status->SetStatus(&asset);
    rig.status->SetStatus(ProcessFlow::VASK_FULL_PROCESS);
    // The entry inside makes the directory non-empty, so it can be neither replaced by a file nor
    // removed by a plain delete.
    std::filesystem::create_directories(rig.Processed("IMG_8") + "/taken");
    ON_CALL(*rig.generator, ProcessAsset("IMG_8", _)).WillByDefault(Invoke([&] {
        // The picture is there before success is reported, so the only obstacle left is the
        // occupied name.
        rig.WriteProcessed("IMG_8");
        rig.Report(ProcessResult::VASK_SUCCESS);
    }));
    std::vector<std::string> published;
    rig.session->RegisterPublishImageCapability([&](const std::string& path) { published.push_back(path); });
    EXPECT_CALL(*rig.assets, Requeue(&asset)).Times(1);
    // Marking the photo as processed in the database would end its retries although the host never
    // got a picture.
    EXPECT_CALL(*rig.assets, UpdateDBProcessState(_)).Times(0);
    LogCapture::Get().Clear();
    rig.session->Process();
    ::testing::Mock::VerifyAndClearExpectations(rig.assets.get());
    EXPECT_TRUE(published.empty());
    // The same step down from HIGH as after a failure reported by the service, even though the
    // service reported success.
    EXPECT_EQ(asset.quality, AssetQuality::LOW);
    EXPECT_NE(asset.stage, AssetStage::DESTROY);
    EXPECT_EQ(rig.Queue().taskRemain, 2);
    EXPECT_FALSE(std::filesystem::exists(OutputPathOf(rig.Processed("IMG_8"))));
    EXPECT_TRUE(LogCapture::Get().Contains("photo IMG_8: its processed picture could not take its published name"));
}

// The refused asset is held out of its queue, so that the next passes take the assets behind it
// (it would be at the front again); it goes back when the round stops.
TEST(DeferredSessionProcess, RefusedValidationHoldsTheAssetBackUntilTheRoundStops)
{
    // No flow is stored, since the refusal comes before any work: neither the generator nor the
    // queue may be called during Process.
    SessionRig rig;
    AssetMsg asset = MakeAsset("IMG_2");
    rig.status->SetStatus(&asset);
    rig.decision->validate = [](const std::string&, bool) { return false; };
    // Checked and cleared right after Process, so that the opposite expectation can be set for
    // Stop. With a single expectation over both calls the test could not tell when the asset went
    // back.
    EXPECT_CALL(*rig.assets, Requeue(&asset)).Times(0);
    EXPECT_CALL(*rig.generator, ProcessAsset(_, _)).Times(0);
    LogCapture::Get().Clear();
    rig.session->Process();
    ::testing::Mock::VerifyAndClearExpectations(rig.assets.get());
    EXPECT_CALL(*rig.assets, Requeue(&asset)).Times(1);
    // Stopping returns the held assets to their queue. Without this a refused photo would stay out
    // of reach for the following rounds.
    rig.session->Stop();
    ::testing::Mock::VerifyAndClearExpectations(rig.assets.get());
    EXPECT_EQ(LogCapture::Get().Count("Validate failed"), 1u);
    KelvoraEvent event;
    rig.status->GetStatus(event);
    // The refusal still asks for another dispatch, which lets the assets behind this one have
    // their turn.
    EXPECT_EQ(event, KelvoraEvent::TRIGGER_DISPATCH);
    AssetMsg* current = &asset;
    rig.status->GetStatus(current);
    EXPECT_EQ(current, nullptr);
}

// ---- Release, Stop, Finish ----

TEST(DeferredSessionRelease, LiveAssetsKeepTheServiceAndTheCountIsMended)
{
    struct Case {
        // The live assets found by RemoveIf, the counter before, and the counter after. The
        // counter is raised to the number alive but not lowered: 2 alive with 0 counted gives 2,
        // while 3 alive with 5 counted stays at 5.
        int alive, taskRemain, remainAfter;
    };
    // 300 is there as a number above 255, which a counter or message kept in eight bits would cut
    // down to 44.
    for (const Case& c : {Case{2, 0, 2}, Case{300, 0, 300}, Case{3, 5, 5}, Case{0, 0, 0}}) {
        SCOPED_TRACE(c.alive);
        SessionRig rig;
        rig.AddTasks(c.taskRemain);
        ON_CALL(*rig.assets, RemoveIf()).WillByDefault(Return(c.alive));
        // Resources are released in every row, but the service and the temporary files go only
        // when nothing is alive, because a live asset may still need both.
        EXPECT_CALL(*rig.generator, ReleaseResource());
        EXPECT_CALL(*rig.generator, ClearTempFiles()).Times(c.alive == 0 ? 1 : 0);
        EXPECT_CALL(*rig.generator, ReleaseService()).Times(c.alive == 0 ? 1 : 0);
        StatusRecorder recorder(rig.status);
        rig.session->Release();
        EXPECT_EQ(rig.Queue().taskRemain, c.remainAfter);
        // A release is not the end of a round: it asks for dispatch again, which then decides
        // whether to go on or to finish.
        EXPECT_EQ(recorder.Entries(),
                  (std::vector<std::string>{ToString(KelvoraState::RELEASE), ToString(KelvoraEvent::RESUME_DISPATCH)}));
        ::testing::Mock::VerifyAndClearExpectations(rig.generator.get());
    }
}

namespace {

// Each decision the session asks for records the state it was asked in.
void RecordDecidedStates(SessionRig& rig, std::vector<KelvoraState>& seen)
{
    // Both references are kept in the rig's decision object, so the vector has to outlive the last
    // decision the session asks for.
    rig.decision->decideNotify = [&rig, &seen] {
        KelvoraState state;
        rig.status->GetStatus(state);
        seen.push_back(state);
    };
}

}  // namespace

// Stop and Finish each publish their state and then ask for a decision. In the other order the
// decision would be made from the state of the step before.
TEST(DeferredSessionRelease, StopAndFinishDecideAgainAfterPublishingTheirState)
{
    SessionRig rig;
    std::vector<KelvoraState> seen;
    RecordDecidedStates(rig, seen);
    rig.AddTasks(2);
    rig.status->SetStatus(QueueState::SUB_QUEUE_TASK_WITH_COUNT_INCREASE);
    EXPECT_CALL(*rig.generator, ReleaseResource());
    // One deletion for each of the two Finish calls in this test; Stop leaves the database rows
    // alone.
    EXPECT_CALL(*rig.assets, DeleteDBAsset()).Times(2);
    rig.session->Stop();
    rig.session->Finish();
    // The states were noted at the moment of asking, so this proves the order of publishing and
    // deciding, not just that both happened.
    EXPECT_EQ(seen, (std::vector<KelvoraState>{KelvoraState::STOP, KelvoraState::IDLE}));
    EXPECT_EQ(rig.Queue().taskCount, 0);
    EXPECT_TRUE(LogCapture::Get().Contains("[Deferred] A round of Deferred is Complete"));

    rig.decision->decideNotify = nullptr;  // an empty member is not called
    rig.session->Finish();
}

// A round that ends while the start-up's rebuild still waits for the database (another process
// holding its lock) is not idle: the table may hold photos of an earlier run, unread. The idle
// report, and the decision it brings, come once the rebuild has run.
TEST(DeferredSessionRelease, RoundEndingWhileTheRebuildWaitsIsIdleOnlyOnceTheRebuildRan)
{
    // The rebuild is controlled by hand: the mock stores the callback and reports nothing, which
    // leaves the session in the waiting phase for as long as the test wants.
    SessionRig rig;
    std::vector<KelvoraState> decided;
    RecordDecidedStates(rig, decided);
    std::function<void(QueueState)> report;
    EXPECT_CALL(*rig.assets, Rebuild(_)).WillOnce(::testing::SaveArg<0>(&report));
    bool waits = true;
    // Reads the local variable on each call, so changing it later changes the answer without
    // setting the mock again.
    ON_CALL(*rig.assets, RebuildWaits()).WillByDefault([&] { return waits; });
    rig.session->RebuildDeferredQueue();
    // An empty function would throw when called from the other thread below and end the test
    // program, so it is checked here.
    ASSERT_TRUE(report);

    StatusRecorder recorder(rig.status);
    auto serial = qv::KelvoraThreadManager::GetInstanceObj().GetSerialThread();
    // Finish runs on the serial thread and the test waits for it, so that the checks that follow
    // cannot overtake it.
    ASSERT_EQ(serial->Enqueue([&] { rig.session->Finish(); }).wait_for(std::chrono::seconds(30)),
              std::future_status::ready);
    // Set to IDLE, the value that must not appear, so that a read which changed nothing would fail
    // the comparison.
    KelvoraState state = KelvoraState::IDLE;
    rig.status->GetStatus(state);
    EXPECT_EQ(state, KelvoraState::RELEASE);
    // No decision yet: asked now, it would be made without the rows that are still unread.
    EXPECT_TRUE(decided.empty());

    waits = false;  // the database opened: the rebuild reads the table, on a pool worker
    // The reports come from a thread of their own, as they would from a worker. The flag was
    // changed before this thread starts, so the thread sees the new value.
    std::thread rebuild([&] {
        report(QueueState::REBUILD_DOING);
        report(QueueState::REBUILD_DONE);
    });
    rebuild.join();
    // The join shows only that the reports were delivered. The idle state may be published later
    // on another thread, hence the wait.
    ASSERT_TRUE(recorder.WaitFor(ToString(KelvoraState::IDLE)));
    // An empty task as a marker: once it has run, the work queued on the serial thread before it
    // is over, and the vector can be read without a race.
    ASSERT_EQ(serial->Enqueue([] {}).wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // Exactly one decision. The postponed round must not be finished twice, once for each report
    // of the rebuild.
    EXPECT_EQ(decided, std::vector<KelvoraState>{KelvoraState::IDLE});
    EXPECT_EQ(rig.Queue().state, QueueState::REBUILD_DONE);  // the decision starts the round of its rows

    // A round that ends after the rebuild ran is idle at once.
    rig.session->Finish();
    rig.status->GetStatus(state);
    EXPECT_EQ(state, KelvoraState::IDLE);
}

// ---- One asset through the whole loop ----

TEST(DeferredSessionLoop, OneAssetFromInitToFinish)
{
    SessionRig rig;
    StateMachine machine;
    // SetCallBack fills this object with the session's steps. The actions below share ownership of
    // it, so it lives as long as the machine can call them.
    auto schedule = std::make_shared<DeferredScheduleCB>();
    rig.session->SetCallBack(schedule);
    // Each line names a state, the event accepted in it and the step to run. Only the path of this
    // test is connected: init, dispatch, process, dispatch, release, dispatch, finish. DISPATCH
    // has three ways out, chosen by the event that the pass publishes.
    machine.Attach(StateMachine::STATE::IDLE, KelvoraEvent::INIT_RESOURCES, [schedule] { schedule->init(); });
    machine.Attach(StateMachine::STATE::INIT, KelvoraEvent::START_DISPATCH, [schedule] { schedule->dispatch(); });
    machine.Attach(StateMachine::STATE::DISPATCH, KelvoraEvent::READY2PROCESS, [schedule] { schedule->process(); });
    machine.Attach(StateMachine::STATE::PROCESS, KelvoraEvent::TRIGGER_DISPATCH, [schedule] { schedule->dispatch(); });
    machine.Attach(StateMachine::STATE::DISPATCH, KelvoraEvent::READY2RELEASE, [schedule] { schedule->release(); });
    machine.Attach(StateMachine::STATE::RELEASE, KelvoraEvent::RESUME_DISPATCH, [schedule] { schedule->dispatch(); });
    machine.Attach(StateMachine::STATE::DISPATCH, KelvoraEvent::FINISH_DISPATCH, [schedule] { schedule->finish(); });
    // The event bus: every published event moves the machine.
    auto bus = std::make_shared<StatusListener>();
    // Closes the loop: a step publishes an event, the listener reads it back and the machine
    // starts the next step. No other call in the test drives the steps after the first one.
    bus->onStatusChange = [&](StatusKey) {
        KelvoraEvent event;
        rig.status->GetStatus(event);
        machine.TransitStateByEvent(event);
    };
    rig.status->RegisterListener(StatusKey::KELVORA_EVENT, bus);

    AssetMsg asset = MakeAsset("IMG_9");
    rig.Track(asset);
    // Set by the dequeue and read by the next decision, possibly on different threads.
    std::atomic<bool> taken{false};
    std::atomic<int> passes{0};
    // Scripts three passes. Pass 0 finds nothing taken yet and asks to process; pass 1 comes after
    // the photo is done and releases; pass 2 follows RESUME_DISPATCH and finishes. The number is
    // taken before the flag is tested so that each pass counts once.
    rig.decision->decideDispatch = [&] {
        const int pass = passes++;
        if (!taken) {
            return std::make_tuple(std::vector<std::string>{"common"}, KelvoraEvent::READY2PROCESS);
        }
        return std::make_tuple(std::vector<std::string>{},
                               pass == 1 ? KelvoraEvent::READY2RELEASE : KelvoraEvent::FINISH_DISPATCH);
    };
    ON_CALL(*rig.assets, Dequeue(QueueType::DEFERRED, ::testing::A<std::vector<std::string>>()))
        .WillByDefault(Invoke([&](QueueType, std::vector<std::string>) {
            taken = true;
            return &asset;
        }));
    ON_CALL(*rig.generator, ProcessAsset("IMG_9", _)).WillByDefault(Invoke([&] {
        rig.WriteProcessed("IMG_9");
        rig.Report(ProcessResult::VASK_SUCCESS);
    }));
    const std::string capture = rig.root + "/.IMG_9.tmp";
    std::ofstream(capture) << "jpeg";
    ON_CALL(*rig.assets, GetAssetPath("IMG_9")).WillByDefault(Return(capture));
    ON_CALL(*rig.assets, GetAssetPath("IMG_9", PublishState::PROCESSED)).WillByDefault(Return("/dcim/IMG_9.jpg"));
    // Nothing alive, so the release goes all the way and gives up the service, which the
    // expectation further down demands.
    ON_CALL(*rig.assets, RemoveIf()).WillByDefault(Return(0));
    // The publish callback may be called on another thread than the one that compares the list at
    // the end.
    std::mutex publishedMutex;
    std::vector<std::string> published;
    rig.session->RegisterPublishImageCapability([&](const std::string& path) {
        std::lock_guard<std::mutex> lock(publishedMutex);
        published.push_back(path);
    });
    EXPECT_CALL(*rig.generator, ReleaseService());
    // Once, by the single Finish of the round.
    EXPECT_CALL(*rig.assets, DeleteDBAsset());
    rig.AddTasks(1);

    // Attached just before the start, so the recorded list holds the whole round and nothing of
    // the preparation.
    StatusRecorder recorder(rig.status);
    LogCapture::Get().Clear();
    // The one push from outside. Everything after it follows from published events, on whatever
    // threads the steps use.
    machine.TransitStateByEvent(KelvoraEvent::INIT_RESOURCES);
    // The completion line shows that Finish was reached, but not that it has returned, so the test
    // also has to wait for the serial thread.
    ASSERT_TRUE(LogCapture::Get().WaitFor("[Deferred] A round of Deferred is Complete"));
    // The empty task runs behind the work already queued there, so its end means the last step is
    // over.
    auto done = qv::KelvoraThreadManager::GetInstanceObj().GetSerialThread()->Enqueue([] {});
    ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // The callback refers to local variables of this test and has to be gone before they are
    // destroyed.
    bus->onStatusChange = nullptr;

    // The machine is back where it started and could take INIT_RESOURCES again. The list below
    // shows BUSY three times, once for each dispatch pass, while the processing step publishes no
    // state of its own, just TRIGGER_DISPATCH at its end.
    EXPECT_EQ(machine.GetStateForTesting(), StateMachine::STATE::IDLE);
    // clang-format off
    const std::vector<std::string> expected = {
        ToString(KelvoraState::INIT),     ToString(KelvoraEvent::START_DISPATCH),
        ToString(KelvoraState::BUSY),     ToString(KelvoraEvent::READY2PROCESS),
        ToString(KelvoraEvent::TRIGGER_DISPATCH), ToString(KelvoraState::BUSY),
        ToString(KelvoraEvent::READY2RELEASE), ToString(KelvoraState::RELEASE),
        ToString(KelvoraEvent::RESUME_DISPATCH), ToString(KelvoraState::BUSY),
        ToString(KelvoraEvent::FINISH_DISPATCH), ToString(KelvoraState::IDLE),
    };
    // clang-format on
    EXPECT_EQ(recorder.Entries(), expected);
    {
        std::lock_guard<std::mutex> lock(publishedMutex);
        EXPECT_EQ(published, std::vector<std::string>{"/dcim/IMG_9.jpg"});
    }
    // The photo was published, so its capture file is no longer needed; the single-step tests keep
    // it in the cases where a retry still depends on it.
    EXPECT_FALSE(std::filesystem::exists(capture));
    EXPECT_EQ(asset.stage, AssetStage::DESTROY);
    // The one counted asset has been taken off, so no later round would start on its account.
    EXPECT_EQ(rig.Queue().taskRemain, 0);
}
