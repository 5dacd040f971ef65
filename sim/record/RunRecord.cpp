/*
 * Gathers timestamped facts from several threads into one report and, on request, works out each
 * asset's history from them. The recording methods take the mutex, write a progress line and
 * append to the shared report; a session wait stays apart in its own slot until it ends. Report
 * copies that state, closes the open wait in the copy, sorts the events by time and groups them by
 * asset. Each group then goes through Summarise, which makes two passes: one for the outcome and
 * one for the stage bar.
 */
#include "record/RunRecord.h"

#include <algorithm>
#include <cstdio>

#include "record/TimeSplit.h"

namespace KelvoraSim {

namespace {

// Kinds that say nothing about processing leave the stage as it is, so opening a photo in the
// middle of processing does not cut its bar. DISPATCHED and PROCESSING share a stage, so the
// second of them starts no new span.
Stage StageAfter(AssetEventKind kind, Stage current)
{
    switch (kind) {
        case AssetEventKind::DISPATCHED:
        case AssetEventKind::PROCESSING: return Stage::PROCESSING;
        case AssetEventKind::ABORTED_REQUEUED: return Stage::ABORTED;
        case AssetEventKind::ESCAPED: return Stage::ESCAPED;
        default: return current;
    }
}

// The asset's outcome, stages and waits from its events (in time order).
AssetReport Summarise(const std::string& name, const std::vector<const AssetEvent*>& events, const TimeSplit& split,
                      Seconds end)
{
    AssetReport asset;
    asset.name = name;
    // Needs at least one event; Report creates a group only when it has an event to put in it. The
    // earliest event counts as the capture, whatever its kind.
    asset.capturedAt = events.front()->at;
    bool escaped = false;
    bool processed = false;
    std::optional<Seconds> cancelledAt;
    std::optional<Seconds> lostAt;
    for (const AssetEvent* event : events) {
        switch (event->kind) {
            case AssetEventKind::ABORTED_REQUEUED: asset.rollbacks++; break;
            case AssetEventKind::ESCAPED: escaped = true; break;
            // The first cancellation or loss keeps its time, while for publications below the last
            // one wins.
            case AssetEventKind::CANCELLED: cancelledAt = cancelledAt.value_or(event->at); break;
            case AssetEventKind::LOST: lostAt = lostAt.value_or(event->at); break;
            case AssetEventKind::PUBLISHED_PROCESSED:
            case AssetEventKind::PUBLISHED_ORIGINAL:
                processed = processed || event->kind == AssetEventKind::PUBLISHED_PROCESSED;
                asset.originalPublished = asset.originalPublished || event->kind == AssetEventKind::PUBLISHED_ORIGINAL;
                // Overwritten on each publication: an original at 1 s and a processed picture at 5
                // s give 5 s, with both files listed.
                asset.publishedAt = event->at;
                asset.files.push_back(event->detail);
                break;
            default: break;
        }
    }
    // A publication outranks a deletion or a loss, so a photo deleted after it was published keeps
    // its published outcome.
    if (!asset.publishedAt) {
        asset.outcome = cancelledAt ? AssetOutcome::CANCELLED : lostAt ? AssetOutcome::LOST : AssetOutcome::WAITING;
    } else if (escaped) {
        asset.outcome = AssetOutcome::ESCAPED;
    } else {
        asset.outcome = processed ? AssetOutcome::PROCESSED : AssetOutcome::ORIGINAL;
    }

    // The bar runs from capture to the final publication, the deletion, the loss or the end of the run.
    Seconds barEnd = asset.publishedAt ? *asset.publishedAt : cancelledAt.value_or(lostAt.value_or(end));
    Stage stage = Stage::WAITING;
    Seconds from = asset.capturedAt;
    bool first = true;  // the bar keeps its first span even when it has no length
    // Ends the running span under the current stage and starts the next one there, so it has to be
    // called before `stage` changes. Later spans without length are dropped, such as two stage
    // changes at the same instant.
    auto close = [&](Seconds to) {
        if (to > from || first) {
            asset.stages.push_back({stage, from, to});
        }
        first = false;
        from = to;
    };
    for (const AssetEvent* event : events) {
        // The final publication falls at barEnd and so stops the loop; its mark is added after the
        // last span is closed. Breaking out is right only because the events are in time order.
        if (event->at >= barEnd) {
            break;
        }
        if (event->kind == AssetEventKind::PUBLISHED_ORIGINAL || event->kind == AssetEventKind::PUBLISHED_PROCESSED) {
            // An earlier publication (a double-publish asset's original) is marked on the way.
            close(event->at);
            asset.stages.push_back({Stage::PUBLISHED, event->at, event->at});
            // The stage carries on after the mark. Captured at 0, original out at 1, dispatched at
            // 2, processed picture out at 5 gives waiting 0-1, published 1-1, waiting 1-2,
            // processing 2-5, published 5-5.
            continue;
        }
        Stage next = StageAfter(event->kind, stage);
        if (next != stage) {
            close(event->at);
            stage = next;
        }
    }
    close(barEnd);
    if (asset.publishedAt) {
        asset.stages.push_back({Stage::PUBLISHED, barEnd, barEnd});
    }
    asset.reasons = split.Split(name, asset.capturedAt, barEnd);
    for (const ReasonSpan& span : asset.reasons) {
        // One reason can return in several spans, so the lengths are added up; a reason's first
        // span starts from zero.
        asset.waited[span.reason] += span.to - span.from;
    }
    return asset;
}

std::string Clock(Seconds at)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%9.3f s", at);
    return text;
}

}  // namespace

RunRecord::RunRecord(Progress progress) : progress_(std::move(progress)) {}

void RunRecord::Emit(Seconds at, const std::string& text)
{
    // An empty function is allowed: the facts are then recorded without any progress lines.
    if (progress_) {
        progress_(Clock(at) + "  " + text);
    }
}

void RunRecord::StateChanged(Seconds at, KelvoraNative::KelvoraState state)
{
    KelvoraNative::MutexLock lock(mutex_);
    report_.session.push_back({at, state});
    Emit(at, std::string("session ") + ToText(state));
}

void RunRecord::Asset(Seconds at, const std::string& name, AssetEventKind kind, std::string detail)
{
    KelvoraNative::MutexLock lock(mutex_);
    // The line is built before `detail` is moved into the event, which would leave nothing
    // dependable to print.
    Emit(at, name + " " + ToText(kind) + (detail.empty() ? "" : " (" + detail + ")"));
    report_.events.push_back({at, name, kind, std::move(detail)});
}

void RunRecord::WaitBegan(Seconds at, WaitReason reason, std::string detail)
{
    KelvoraNative::MutexLock lock(mutex_);
    // At most one wait is open at a time. If temperature is open since 10 and battery begins at
    // 14, temperature is stored as 10-14 and battery opens at 14.
    if (openWait_) {
        openWait_->to = at;
        report_.waits.push_back(std::move(*openWait_));
    }
    Emit(at, std::string("session waits: ") + ToText(reason) + (detail.empty() ? "" : " (" + detail + ")"));
    openWait_ = WaitSpan{at, at, reason, std::move(detail)};
}

void RunRecord::WaitEnded(Seconds at)
{
    KelvoraNative::MutexLock lock(mutex_);
    // An end without an open wait is ignored and writes no line.
    if (!openWait_) {
        return;
    }
    Emit(at, std::string("session waits no longer for ") + ToText(openWait_->reason));
    openWait_->to = at;
    report_.waits.push_back(std::move(*openWait_));
    openWait_.reset();
}

void RunRecord::ScenarioPlayed(Seconds at, const ScenarioEvent& event)
{
    KelvoraNative::MutexLock lock(mutex_);
    Emit(at, "> " + Describe(event));
    report_.scenario.push_back({at, event});
}

void RunRecord::LibraryDumped(Seconds at, int line, std::string text)
{
    KelvoraNative::MutexLock lock(mutex_);
    std::string shown = "library dump (line " + std::to_string(line) + ")";
    size_t start = 0;
    // Empty lines inside the dump are kept, but a final newline adds none: "a\nb\n" shows two
    // lines. An empty dump shows just the heading.
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        shown += "\n  | " + text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? text.size() : end + 1;
    }
    Emit(at, shown);
    report_.dumps.push_back({at, line, std::move(text)});
}

void RunRecord::DiagnosticPosted(Seconds at, std::string record)
{
    KelvoraNative::MutexLock lock(mutex_);
    Emit(at, "diagnostic record " + record);
    report_.diagnostics.push_back({at, std::move(record)});
}

void RunRecord::ExpectationChecked(Seconds at, const ScenarioEvent& expect, bool held)
{
    KelvoraNative::MutexLock lock(mutex_);
    std::string text = Describe(expect);
    Emit(at, text + (held ? ": held" : ": FAILED (line " + std::to_string(expect.line) + ")"));
    // Expectations that held are stored too, not just the failed ones.
    report_.expectations.push_back({at, expect.line, std::move(text), held});
}

void RunRecord::RunFailed(Seconds at, std::string why)
{
    KelvoraNative::MutexLock lock(mutex_);
    Emit(at, "run failed: " + why);
    // A single entry here is enough to make RunReport::Succeeded false.
    report_.failures.push_back(std::move(why));
}

void RunRecord::LineLate(Seconds at, const ScenarioEvent& event, Seconds late)
{
    KelvoraNative::MutexLock lock(mutex_);
    char text[48];
    std::snprintf(text, sizeof(text), "%.3f s late", late);
    Emit(at, "line " + std::to_string(event.line) + " ('" + Describe(event) + "') runs " + text);
    report_.lateLines.push_back({at, event.line, Describe(event), late});
}

void RunRecord::CallHeld(Seconds at, const std::string& what, Seconds began)
{
    KelvoraNative::MutexLock lock(mutex_);
    Emit(at, "'" + what + "' is held in the library; the scenario goes on");
    // Stored with the time the call was made, while the progress line carries the time it was
    // found to be held. CallReturned fills in the empty duration.
    report_.heldCalls.push_back({began, what, std::nullopt});
}

void RunRecord::CallReturned(Seconds at, const std::string& what, Seconds took)
{
    KelvoraNative::MutexLock lock(mutex_);
    char text[32];
    std::snprintf(text, sizeof(text), "%.3f s", took);
    Emit(at, "'" + what + "' returned from the library after " + text);
    // Calls are matched by their words. With two held calls of the same words, the one recorded
    // first is completed first; without a match only the progress line remains.
    for (HeldCall& call : report_.heldCalls) {
        if (call.what == what && !call.took) {
            call.took = took;
            break;
        }
    }
}

RunReport RunRecord::Report(Seconds end) const
{
    KelvoraNative::MutexLock lock(mutex_);
    // Works on a copy, so recording can go on afterwards and a later report can be asked for.
    RunReport report = report_;
    report.duration = end;
    // The open wait is cut at `end` in the copy alone; in the record it stays open.
    if (openWait_) {
        report.waits.push_back(*openWait_);
        report.waits.back().to = end;
    }
    // Threads may record facts out of time order, and Summarise relies on that order. The stable
    // sort keeps events of the same instant as they were recorded.
    std::stable_sort(report.events.begin(), report.events.end(),
                     [](const AssetEvent& a, const AssetEvent& b) { return a.at < b.at; });
    // The map would list assets by name, so their order of first event is kept separately.
    std::vector<std::string> order;
    std::map<std::string, std::vector<const AssetEvent*>> byAsset;
    for (const AssetEvent& event : report.events) {
        auto& events = byAsset[event.asset];
        if (events.empty()) {
            order.push_back(event.asset);
        }
        // Points into report.events, so that vector must not be sorted, grown or moved until the
        // summaries are done.
        events.push_back(&event);
    }
    TimeSplit split(report.events, report.waits, report.scenario, report.session, end);
    for (const std::string& name : order) {
        report.assets.push_back(Summarise(name, byAsset[name], split, end));
    }
    return report;
}

}  // namespace KelvoraSim
