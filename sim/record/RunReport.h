// What one simulator run produced, as plain values: the session's state changes, every asset's
// events and the stages derived from them, the waits with the condition that refused, the scenario's
// events, the diagnostic records and the checked expectations. Made by RunRecord::Report at the end
// of a run and read by the summary table, the JSON summary and the timeline picture. Times are
// seconds since the run started. Immutable once made; no thread-safety of its own.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kelvora/Enums.h"
#include "scenario/ScenarioEvent.h"

namespace KelvoraSim {

using Seconds = double;

enum class AssetEventKind : uint8_t {
    REGISTERED,           // the capture side registered it
    PICTURE_SAVED,        // its unprocessed picture (or serialization notice) was stored
    PICTURE_NOT_SAVED,    // the library said it could not store the delivered picture
    OPENED,               // the user opened it in the gallery (the detail says whether for hq)
    DISPATCHED,           // taken out of its queue for processing
    PROCESSING,           // sent to the post-processing service
    ABORTED_REQUEUED,     // processing stopped (aborted or failed) and the asset went back to its queue
    ESCAPED,              // given up on processing: it is to be published unprocessed
    ESCAPE_FAILED,        // the unprocessed picture of an escape could not be published
    PUBLISHED_PROCESSED,  // the processed picture was handed to the host's publish function
    PUBLISHED_ORIGINAL,   // the unprocessed picture was handed to the host's publish function
    CANCELLED,            // the user deleted it
    LOST,                 // the library dropped it: nothing of it will be published
};

// Where a photo's time goes, from capture to publication: the condition the library's decisions
// gave for not processing (the first six), or what the library was doing instead.
enum class WaitReason : uint8_t {
    USER_BEHAVIOR,
    TEMPERATURE,
    BATTERY,
    SYSTEM_LOAD,
    CAPTURE_BUSY,  // the library waits for the capture service to report idle
    SERVICE,       // the library waits for the post-processing service to answer
    PROCESSING,    // the photo itself is dispatched and processed
    QUEUED,        // another photo is being processed (the detail names it)
    AFTER_ABORT,   // a processing was aborted or failed; no decision since
    RESTART,       // the host process restarted; the new library has decided nothing yet
    UNEXPLAINED,   // the library said nothing about why
};

enum class AssetOutcome : uint8_t {
    PROCESSED,  // its processed picture was published
    ORIGINAL,   // only its unprocessed picture was published (a double-publish asset never processed)
    ESCAPED,    // published unprocessed because it could not be processed
    CANCELLED,  // deleted by the user before anything was published
    LOST,       // the library dropped it unpublished: a fault
    WAITING,    // nothing published by the end of the run
};

// How an asset's bar is coloured over time.
enum class Stage : uint8_t {
    WAITING,
    PROCESSING,
    ABORTED,  // back in its queue after an abort or a failure
    ESCAPED,
    PUBLISHED,  // a mark at the moment of each publication
};

constexpr WaitReason kWaitReasons[] = {
    WaitReason::USER_BEHAVIOR, WaitReason::TEMPERATURE, WaitReason::BATTERY,     WaitReason::SYSTEM_LOAD,
    WaitReason::CAPTURE_BUSY,  WaitReason::SERVICE,     WaitReason::PROCESSING,  WaitReason::QUEUED,
    WaitReason::AFTER_ABORT,   WaitReason::RESTART,     WaitReason::UNEXPLAINED,
};
constexpr AssetOutcome kOutcomes[] = {AssetOutcome::PROCESSED, AssetOutcome::ORIGINAL, AssetOutcome::ESCAPED,
                                      AssetOutcome::CANCELLED, AssetOutcome::LOST,     AssetOutcome::WAITING};

const char* ToText(AssetEventKind kind);
const char* ToText(WaitReason reason);
// The reason as a JSON key: "user_behavior", "temperature", "battery", "system_load", "capture_busy",
// "service", "processing", "queued", "after_abort", "restart", "unexplained".
const char* ToKey(WaitReason reason);
const char* ToText(AssetOutcome outcome);
const char* ToText(Stage stage);
// "idle", "init", "busy", "stop", "abort", "release".
const char* ToText(KelvoraNative::KelvoraState state);

struct AssetEvent {
    Seconds at = 0;
    std::string asset;
    AssetEventKind kind = AssetEventKind::REGISTERED;
    std::string detail;  // the file for a publication, the cause of an abort, free text otherwise
};

struct StateChange {
    Seconds at = 0;
    KelvoraNative::KelvoraState state = KelvoraNative::KelvoraState::IDLE;
};

struct WaitSpan {
    Seconds from = 0;
    Seconds to = 0;
    WaitReason reason = WaitReason::USER_BEHAVIOR;
    std::string detail;  // the refusing value, such as "thermal level_3"
};

struct ScenarioMark {
    Seconds at = 0;  // when it was played, which may be later than the scenario's time
    ScenarioEvent event;
};

struct DiagnosticRecord {
    Seconds at = 0;
    std::string record;
};

// The library's dump as a dump line of the scenario took it.
struct LibraryDumpTaken {
    Seconds at = 0;
    int line = 0;  // the scenario line
    std::string text;
};

struct ExpectationResult {
    Seconds at = 0;
    int line = 0;
    std::string text;  // "expect published IMG_1"
    bool held = false;
};

// A scenario line played later than its time (the player's clock drifted).
struct LateLine {
    Seconds at = 0;  // when it was played
    int line = 0;
    std::string text;  // the line's words
    Seconds late = 0;
};

// A host call the library held past the grace of a call.
struct HeldCall {
    Seconds at = 0;               // when it was made
    std::string what;             // the scenario's words, "open IMG_1 hq"
    std::optional<Seconds> took;  // how long it was in the library; none while it still is
};

// One stretch of a photo's time under one reason.
struct ReasonSpan {
    WaitReason reason = WaitReason::UNEXPLAINED;
    Seconds from = 0;
    Seconds to = 0;
    std::string detail;  // the refusing value, or the photo it was queued behind
};

struct StageSpan {
    Stage stage = Stage::WAITING;
    Seconds from = 0;
    Seconds to = 0;
};

struct AssetReport {
    std::string name;
    AssetOutcome outcome = AssetOutcome::WAITING;
    Seconds capturedAt = 0;
    std::optional<Seconds> publishedAt;  // the final publication
    int rollbacks = 0;
    bool originalPublished = false;  // its unprocessed picture was published at some point
    // Every second from capture to publication (or the deletion, the loss, the end of the run)
    // under exactly one reason: `reasons` in time order, `waited` their sums.
    std::vector<ReasonSpan> reasons;
    std::map<WaitReason, Seconds> waited;
    std::vector<StageSpan> stages;   // in time order, from capture to publication (or the end)
    std::vector<std::string> files;  // every published file, in order
};

struct RunReport {
    Seconds duration = 0;
    std::vector<StateChange> session;
    std::vector<AssetEvent> events;
    std::vector<AssetReport> assets;  // in the order of their first event
    std::vector<WaitSpan> waits;
    std::vector<ScenarioMark> scenario;
    std::vector<DiagnosticRecord> diagnostics;
    std::vector<LibraryDumpTaken> dumps;
    std::vector<ExpectationResult> expectations;
    std::vector<HeldCall> heldCalls;
    std::vector<LateLine> lateLines;
    std::vector<std::string> failures;  // what went wrong in the run itself (a wait that ran out, ...)

    std::map<AssetOutcome, int> Counts() const;
    // The publication events, in time order; each one's detail is the published file.
    std::vector<AssetEvent> Publications() const;
    // Every captured asset that was not deleted got published (none waits, none was lost), every
    // expectation held and the run itself did not fail.
    bool Succeeded() const;
    // Whether an expect line about `name` holds at the end of this report: published (its processed
    // picture, not an escape), original (its unprocessed picture was published), escaped (published
    // unprocessed because it could not be processed), waiting (nothing final yet, not deleted; a
    // double-publish asset whose original alone is out still waits). An unknown name holds nothing.
    bool Holds(Expectation expectation, const std::string& name) const;
};

}  // namespace KelvoraSim
