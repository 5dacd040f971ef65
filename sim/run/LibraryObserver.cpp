/*
 * Feeds two streams into one mutex-guarded State: OnStatus follows what happens to the dispatched
 * asset, and OnLine picks up from log lines the reasons that the statuses do not carry. The log
 * side leaves flags such as `policyRefused` and `unreachable`, which are read later when an escape
 * or an unprocessed publication has to be explained. `current` links the two: it names the asset
 * being passed through, and while it is set, a logged refusal does not count as a wait. At most
 * one wait is open at a time, and a dispatch or the idle state closes it.
 */
#include "run/LibraryObserver.h"

#include <utility>

#include "kelvora/Records.h"

namespace KelvoraSim {

using namespace KelvoraNative;

namespace {

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// The results after which the session puts the asset back into its queue.
bool IsRequeue(ProcessResult result)
{
    switch (result) {
        case ProcessResult::VASK_FAIL:
        case ProcessResult::VASK_ABORT:
        case ProcessResult::VASK_TIMEOUT:
        case ProcessResult::VASK_SERVICE_DEAD:
        case ProcessResult::VASK_COMM_FAIL: return true;
        default: return false;
    }
}

// The configuration word inside a text form: "level_3" of "thermalLevel[level_3]".
std::string Word(const std::string& text)
{
    // Takes the first '[' and the last ']', so "a[b[c]]" gives "b[c]". Text without such a pair,
    // or with them in the wrong order, comes back whole.
    size_t open = text.find('[');
    size_t close = text.rfind(']');
    if (open == std::string::npos || close == std::string::npos || close < open) {
        return text;
    }
    return text.substr(open + 1, close - open - 1);
}

// "camera_close, light_on": the groups the host reported, in a device maker's words.
std::string Behaviour(const UserBehaviorMsg& msg)
{
    std::string text;
    for (UserBehaviorState state : {msg.camera, msg.cameraHal, msg.photos, msg.screen, msg.wechat, msg.sysLoad}) {
        if (state == UserBehaviorState::INVALID) {
            continue;
        }
        text += (text.empty() ? "" : ", ") + Word(ToString(state));
    }
    return text;
}

}  // namespace

LibraryObserver::LibraryObserver(RunRecord& record, PlayerClock& clock, std::function<void()> changed)
    : state_(std::make_shared<State>(record, clock, std::move(changed)))
{
}

// Makes `status` the one manager whose notices count, then registers the listener. The state is
// switched first because OnStatus drops notices from any other manager, and the lock is released
// before registering so that a notice arriving meanwhile can take it.
void LibraryObserver::Attach(const std::shared_ptr<IStatusMgr>& status)
{
    {
        MutexLock lock(state_->mutex);
        state_->status = status;
        state_->current.clear();
    }
    auto listener = std::make_shared<StatusListener>();
    std::weak_ptr<State> weakState = state_;
    // The manager keeps its listeners, so a strong pointer to it in the callback would form a
    // cycle and the manager would never be freed.
    std::weak_ptr<IStatusMgr> weakStatus = status;
    listener->onStatusChange = [weakState, weakStatus](StatusKey key) {
        auto state = weakState.lock();
        auto mgr = weakStatus.lock();
        if (state && mgr) {
            state->OnStatus(*mgr, key);
        }
    };
    // QUEUE_MSG has no case of its own in OnStatus; it is listened to so that `changed` is called
    // when the queue changes.
    for (StatusKey key : {StatusKey::ASSET_MSG, StatusKey::PROCESS_FLOW, StatusKey::PROCESS_RESULT,
                          StatusKey::KELVORA_STATE, StatusKey::QUEUE_MSG}) {
        status->RegisterListener(key, listener);
    }
}

LogSink::Observer LibraryObserver::LineReader() const
{
    std::weak_ptr<State> weakState = state_;
    return [weakState](const LogLine& line) {
        if (auto state = weakState.lock()) {
            state->OnLine(line.text);
        }
    };
}

std::string LibraryObserver::UnprocessedPublicationReason() const
{
    MutexLock lock(state_->mutex);
    return state_->unreachable ? "the post-processing service is unreachable" : "published unprocessed";
}

// Tries the most specific cause first. The policy flag is consumed by the first escape that asks,
// so it cannot explain a later one. A photo at LOW that was opened without hq gets that reason
// even if it also has a failed try on record. Any quality other than LOW is put down to the
// rollback limit: a count of 3 with no failure noted gives "rollback limit: 3 failed tries".
std::string LibraryObserver::State::EscapeReason(const AssetMsg* asset)
{
    if (std::exchange(policyRefused, false)) {
        return "the processing policy refuses it (temperature or battery)";
    }
    if (asset == nullptr) {
        return "unknown";
    }
    auto last = lastFailure.find(asset->name);
    if (asset->quality == AssetQuality::LOW && openedQuick.count(asset->name) > 0) {
        return "opened without hq: its unprocessed picture is the result";
    }
    if (asset->quality == AssetQuality::LOW) {
        // The library keeps a photo at LOW after a failed processing, or it never had its
        // serialization notice.
        return last == lastFailure.end() ? "no serialization notice: only its unprocessed picture exists"
                                         : "its processing failed (" + last->second + ")";
    }
    return "rollback limit: " + std::to_string(asset->rollbackCount) + " failed tries" +
           (last == lastFailure.end() ? std::string() : ", the last " + last->second);
}

// The names only accumulate: Attach does not clear them, so a photo opened this way is still known
// after a host restart.
void LibraryObserver::OpenedWithoutHighQuality(const std::vector<std::string>& names)
{
    MutexLock lock(state_->mutex);
    state_->openedQuick.insert(names.begin(), names.end());
}

int LibraryObserver::SaveFailures() const
{
    MutexLock lock(state_->mutex);
    return state_->saveFailures;
}

void LibraryObserver::State::OnStatus(IStatusMgr& mgr, StatusKey key)
{
    {
        MutexLock lock(mutex);
        if (status.lock().get() != &mgr) {
            return;  // a process that was restarted away
        }
        Seconds now = clock.Now();
        switch (key) {
            case StatusKey::ASSET_MSG: {
                // Read at once on the setter's thread: the record is the session's and lives
                // while the pass that set it runs.
                AssetMsg* asset = nullptr;
                mgr.GetStatus(asset);
                if (asset == nullptr) {
                    // No asset means the pass is over. With `current` empty, later flow and result
                    // notices are ignored and logged refusals count as waits again.
                    current.clear();
                    break;
                }
                if (asset->name == current) {
                    break;  // the stage of the same pass (ASSET_MSG's 8-bit set)
                }
                current = asset->name;
                // A dispatch shows that nothing holds the session back any more, so the open wait
                // is closed before the dispatch is recorded.
                EndWait();
                record.Asset(now, current, AssetEventKind::DISPATCHED);
                break;
            }
            case StatusKey::PROCESS_FLOW: {
                ProcessFlow flow = ProcessFlow::INVALID;
                mgr.GetStatus(flow);
                if (current.empty()) {
                    break;
                }
                if (flow == ProcessFlow::VASK_FULL_PROCESS) {
                    record.Asset(now, current, AssetEventKind::PROCESSING);
                } else if (flow == ProcessFlow::ESCAPE) {
                    AssetMsg* asset = nullptr;
                    // The flow says only that the photo escapes; its quality and rollback count,
                    // which decide the wording, have to be read from the asset.
                    mgr.GetStatus(asset);
                    record.Asset(now, current, AssetEventKind::ESCAPED, EscapeReason(asset));
                }
                break;
            }
            case StatusKey::PROCESS_RESULT: {
                ProcessResult result = ProcessResult::INVALID;
                mgr.GetStatus(result);
                if (current.empty()) {
                    break;
                }
                if (IsRequeue(result)) {
                    // Each failed try overwrites the one before, so EscapeReason names the latest.
                    // Entries are not removed when a photo later succeeds.
                    lastFailure[current] = ToString(result);
                    record.Asset(now, current, AssetEventKind::ABORTED_REQUEUED, ToString(result));
                } else if (result == ProcessResult::ESCAPE_FAIL) {
                    record.Asset(now, current, AssetEventKind::ESCAPE_FAILED,
                                 "its unprocessed picture was not published");
                    // This result is not among those that requeue the asset, so the failed escape
                    // is followed at once by the photo's loss.
                    record.Asset(now, current, AssetEventKind::LOST, "the library gave it up");
                } else if (result == ProcessResult::ERROR_SKIP) {
                    record.Asset(now, current, AssetEventKind::LOST, "skipped: its picture is broken");
                }
                break;
            }
            case StatusKey::KELVORA_STATE: {
                KelvoraState state = KelvoraState::IDLE;
                mgr.GetStatus(state);
                if (state == KelvoraState::IDLE) {
                    EndWait();  // the round is over: nothing waits for a condition any more
                    unreachable = false;
                }
                break;
            }
            default: break;
        }
    }
    // Called after the lock's scope has ended, so the callback may use the observer's own locking
    // methods, such as SaveFailures, without deadlock.
    if (changed) {
        changed();
    }
}

// Compares the line with fixed phrases, and the first match decides, so a change in the library's
// wording silently stops the matching entry. Lines that arrive while no attached manager is alive
// are dropped, save failures included.
void LibraryObserver::State::OnLine(const std::string& text)
{
    MutexLock lock(mutex);
    auto mgr = status.lock();
    if (!mgr) {
        return;
    }
    if (Contains(text, "change assetMsg quality to low from policy strategy")) {
        policyRefused = true;  // the escape decided next on this thread is the policy's
        return;
    }
    if (Contains(text, "quick escape for deferred asset due to connect vask failed")) {
        unreachable = true;
        return;
    }
    if (Contains(text, "save prelo returnBuffer failed")) {
        saveFailures++;
        return;
    }
    if (Contains(text, "[Deferred] start to wait for Prelo idle")) {
        Wait(WaitReason::CAPTURE_BUSY, "the capture service is busy");
        return;
    }
    if (Contains(text, "[Deferred] notify Prelo idle")) {
        // The idle notice ends just the wait it belongs to; a wait for temperature or battery
        // stays open. The service's answer below is handled the same way.
        if (waiting && waitReason == WaitReason::CAPTURE_BUSY) {
            EndWait();
        }
        return;
    }
    if (Contains(text, "lock and wait for vask comm done")) {
        Wait(WaitReason::SERVICE, "waiting for the post-processing service to answer");
        return;
    }
    if (Contains(text, "countdownlatch for vask comm done")) {
        if (waiting && waitReason == WaitReason::SERVICE) {
            EndWait();
        }
        return;
    }
    if (!current.empty() || !Contains(text, "[Strategy][Execute]") || !Contains(text, "not allow to process")) {
        return;  // only a refusal while nothing is processed keeps the photos waiting
    }
    if (waiting && (waitReason == WaitReason::CAPTURE_BUSY || waitReason == WaitReason::SERVICE)) {
        return;  // the library still waits on the service whatever its decisions say meanwhile
    }
    if (Contains(text, "UserBehavior not allow")) {
        UserBehaviorMsg behaviour;
        // The line names just the kind of refusal, so the details are read from the manager as
        // they stand now.
        mgr->GetStatus(behaviour);
        // High system load is reported as a reason of its own and hides the other groups: with the
        // camera also refusing, the detail is still just "system load high".
        if (behaviour.sysLoad == UserBehaviorState::SYS_LOAD_HIGH) {
            Wait(WaitReason::SYSTEM_LOAD, "system load high");
        } else {
            Wait(WaitReason::USER_BEHAVIOR, Behaviour(behaviour));
        }
    } else if (Contains(text, "Thermal not allow")) {
        ThermalLevel level = ThermalLevel::LEVEL_0;
        mgr->GetStatus(level);
        Wait(WaitReason::TEMPERATURE, "thermal " + Word(ToString(level)));
    } else if (Contains(text, "Battery not allow")) {
        BatteryLevel level = BatteryLevel::INVALID;
        mgr->GetStatus(level);
        Wait(WaitReason::BATTERY, "battery " + Word(ToString(level)));
    }
}

// Opens a wait, or replaces the open one when its reason or detail differs. A move from "thermal
// level_3" to "thermal level_4" therefore calls WaitBegan twice with no WaitEnded between them.
void LibraryObserver::State::Wait(WaitReason reason, std::string detail)
{
    if (waiting && waitReason == reason && waitDetail == detail) {
        return;  // the same refusal again
    }
    waiting = true;
    waitReason = reason;
    // Copied before the move below; the other way round, the stored detail would no longer be
    // reliable for spotting a repeated refusal.
    waitDetail = detail;
    record.WaitBegan(clock.Now(), reason, std::move(detail));
}

// Callers need not know whether a wait is open: without one this does nothing, so the record gets
// no end without a beginning.
void LibraryObserver::State::EndWait()
{
    if (waiting) {
        waiting = false;
        record.WaitEnded(clock.Now());
    }
}

}  // namespace KelvoraSim
