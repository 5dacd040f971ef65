/*
 * Puts the report's enum values into words and answers questions about a finished report. The word
 * functions return string literals, so callers never free them, and give "unknown" for a value
 * outside the enumerators. The queries compute their answers afresh from the report's lists and
 * change nothing. They build on the outcomes and flags already derived for each asset, so those
 * must be filled in before Counts, Succeeded or Holds is asked.
 */
#include "record/RunReport.h"

#include <algorithm>
#include <iterator>

namespace KelvoraSim {

// The switch has no default, which lets a compiler warn when a new kind is added without a text.
// The words follow the asset's name in a progress line, as in "IMG_1 published original".
const char* ToText(AssetEventKind kind)
{
    switch (kind) {
        case AssetEventKind::REGISTERED: return "registered";
        case AssetEventKind::PICTURE_SAVED: return "picture saved";
        case AssetEventKind::PICTURE_NOT_SAVED: return "picture NOT saved";
        case AssetEventKind::OPENED: return "opened";
        case AssetEventKind::DISPATCHED: return "dispatched";
        case AssetEventKind::PROCESSING: return "processing";
        case AssetEventKind::ABORTED_REQUEUED: return "aborted and requeued";
        case AssetEventKind::ESCAPED: return "escaping";
        case AssetEventKind::ESCAPE_FAILED: return "escape FAILED";
        case AssetEventKind::PUBLISHED_PROCESSED: return "published processed";
        case AssetEventKind::PUBLISHED_ORIGINAL: return "published original";
        case AssetEventKind::CANCELLED: return "cancelled";
        case AssetEventKind::LOST: return "LOST";
    }
    return "unknown";
}

// Wording for people to read; RunRecord puts it after "session waits: ". Use ToKey where a program
// reads the result.
const char* ToText(WaitReason reason)
{
    switch (reason) {
        case WaitReason::USER_BEHAVIOR: return "user behaviour";
        case WaitReason::TEMPERATURE: return "temperature";
        case WaitReason::BATTERY: return "battery";
        case WaitReason::SYSTEM_LOAD: return "system load";
        case WaitReason::CAPTURE_BUSY: return "capture side busy";
        case WaitReason::SERVICE: return "post-processing service";
        case WaitReason::PROCESSING: return "processing";
        case WaitReason::QUEUED: return "queued behind others";
        case WaitReason::AFTER_ABORT: return "after an abort";
        case WaitReason::RESTART: return "host restart";
        case WaitReason::UNEXPLAINED: return "no reason given";
    }
    return "unknown";
}

// Kept apart from ToText so the display wording can change without changing the keys: CAPTURE_BUSY
// reads "capture side busy" there but is "capture_busy" here.
const char* ToKey(WaitReason reason)
{
    switch (reason) {
        case WaitReason::USER_BEHAVIOR: return "user_behavior";
        case WaitReason::TEMPERATURE: return "temperature";
        case WaitReason::BATTERY: return "battery";
        case WaitReason::SYSTEM_LOAD: return "system_load";
        case WaitReason::CAPTURE_BUSY: return "capture_busy";
        case WaitReason::SERVICE: return "service";
        case WaitReason::PROCESSING: return "processing";
        case WaitReason::QUEUED: return "queued";
        case WaitReason::AFTER_ABORT: return "after_abort";
        case WaitReason::RESTART: return "restart";
        case WaitReason::UNEXPLAINED: return "unexplained";
    }
    return "unknown";
}

const char* ToText(AssetOutcome outcome)
{
    switch (outcome) {
        case AssetOutcome::PROCESSED: return "processed";
        case AssetOutcome::ORIGINAL: return "original";
        case AssetOutcome::ESCAPED: return "escaped";
        case AssetOutcome::CANCELLED: return "cancelled";
        case AssetOutcome::LOST: return "lost";
        case AssetOutcome::WAITING: return "waiting";
    }
    return "unknown";
}

const char* ToText(Stage stage)
{
    switch (stage) {
        case Stage::WAITING: return "waiting";
        case Stage::PROCESSING: return "processing";
        case Stage::ABORTED: return "aborted";
        case Stage::ESCAPED: return "escaped";
        case Stage::PUBLISHED: return "published";
    }
    return "unknown";
}

const char* ToText(KelvoraNative::KelvoraState state)
{
    using KelvoraNative::KelvoraState;
    switch (state) {
        case KelvoraState::IDLE: return "idle";
        case KelvoraState::INIT: return "init";
        case KelvoraState::BUSY: return "busy";
        case KelvoraState::STOP: return "stop";
        case KelvoraState::ABORT: return "abort";
        case KelvoraState::RELEASE: return "release";
    }
    return "unknown";
}

std::map<AssetOutcome, int> RunReport::Counts() const
{
    std::map<AssetOutcome, int> counts;
    // Starting each outcome at zero gives it an entry even when no asset has it. Two processed
    // assets and one waiting yield 2, 0, 0, 0, 0, 1 in the order of kOutcomes.
    for (AssetOutcome outcome : kOutcomes) {
        counts[outcome] = 0;
    }
    for (const AssetReport& asset : assets) {
        counts[asset.outcome]++;
    }
    return counts;
}

std::vector<AssetEvent> RunReport::Publications() const
{
    std::vector<AssetEvent> publications;
    // Keeps the order of `events`, which RunRecord::Report has sorted by time. An asset published
    // twice appears twice.
    std::copy_if(events.begin(), events.end(), std::back_inserter(publications), [](const AssetEvent& e) {
        return e.kind == AssetEventKind::PUBLISHED_PROCESSED || e.kind == AssetEventKind::PUBLISHED_ORIGINAL;
    });
    return publications;
}

bool RunReport::Succeeded() const
{
    // Only waiting and lost assets count against the run; escaped ones and those with just their
    // original out pass.
    bool allPublished = std::none_of(assets.begin(), assets.end(), [](const AssetReport& a) {
        return a.outcome == AssetOutcome::WAITING || a.outcome == AssetOutcome::LOST;
    });
    bool allHeld =
        std::all_of(expectations.begin(), expectations.end(), [](const ExpectationResult& e) { return e.held; });
    // A run without assets, expectations or failures succeeds, since both checks hold for empty
    // lists. Late lines and held calls are not considered.
    return allPublished && allHeld && failures.empty();
}

bool RunReport::Holds(Expectation expectation, const std::string& name) const
{
    auto asset = std::find_if(assets.begin(), assets.end(), [&](const AssetReport& a) { return a.name == name; });
    if (asset == assets.end()) {
        return false;
    }
    switch (expectation) {
        case Expectation::PUBLISHED: return asset->outcome == AssetOutcome::PROCESSED;
        // Tests the flag rather than the outcome, so it stays true once the processed picture
        // follows. With the original out at 3 and the processed picture at 8, a report ending at 5
        // satisfies original and waiting, one ending at 9 original and published.
        case Expectation::ORIGINAL: return asset->originalPublished;
        case Expectation::ESCAPED: return asset->outcome == AssetOutcome::ESCAPED;
        case Expectation::WAITING:
            // A deleted or lost asset satisfies none of these cases, because those outcomes arise
            // only when nothing was published.
            return asset->outcome == AssetOutcome::WAITING || asset->outcome == AssetOutcome::ORIGINAL;
    }
    return false;
}

}  // namespace KelvoraSim
