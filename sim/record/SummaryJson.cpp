/*
 * Turns a finished run report into one nested JSON object. SummaryJson builds each list of the
 * report in its own local array and joins them in the returned object, calling AssetJson once per
 * photo. AssetJson is given the whole report as well, because a photo's events are kept in the
 * run-wide list and not in its AssetReport. Times go out in seconds as the report holds them,
 * without rounding, and a time that was never reached becomes null.
 */
#include "record/SummaryJson.h"

namespace KelvoraSim {

namespace {

nlohmann::json AssetJson(const AssetReport& asset, const RunReport& report)
{
    // Starting from an explicit empty object gives an empty object when the photo waited for
    // nothing; a default json value would come out as null. The lists below start from
    // json::array() for the same reason.
    nlohmann::json waited = nlohmann::json::object();
    for (const auto& [reason, seconds] : asset.waited) {
        waited[ToKey(reason)] = seconds;
    }
    nlohmann::json reasons = nlohmann::json::array();
    for (const ReasonSpan& span : asset.reasons) {
        // The library reads a braced list as an object only if each element is a pair that starts
        // with a string. Anything else in first place would turn the whole entry into an array of
        // arrays.
        reasons.push_back(
            {{"reason", ToKey(span.reason)}, {"from_s", span.from}, {"to_s", span.to}, {"detail", span.detail}});
    }
    nlohmann::json stages = nlohmann::json::array();
    for (const StageSpan& span : asset.stages) {
        stages.push_back({{"stage", ToText(span.stage)}, {"from_s", span.from}, {"to_s", span.to}});
    }
    nlohmann::json events = nlohmann::json::array();
    for (const AssetEvent& event : report.events) {
        // Events are matched by name alone, so names have to be unique within a run. The full
        // event list is scanned for each photo, which costs photos times events.
        if (event.asset == asset.name) {
            events.push_back({{"at_s", event.at}, {"event", ToText(event.kind)}, {"detail", event.detail}});
        }
    }
    // Both stay null for a photo that was not published. One captured at 2.0 and published at 5.5
    // gets 5.5 and 3.5.
    nlohmann::json published = nullptr;
    nlohmann::json toPublish = nullptr;
    if (asset.publishedAt) {
        published = *asset.publishedAt;
        toPublish = *asset.publishedAt - asset.capturedAt;
    }
    return {{"name", asset.name},
            {"outcome", ToText(asset.outcome)},
            {"captured_at_s", asset.capturedAt},
            {"published_at_s", published},
            {"capture_to_publication_s", toPublish},
            {"rollbacks", asset.rollbacks},
            {"waited_s", waited},
            {"reasons", reasons},
            {"files", asset.files},
            {"stages", stages},
            {"events", events}};
}

}  // namespace

nlohmann::json SummaryJson(const RunReport& report)
{
    nlohmann::json counts = {{"captured", report.assets.size()}};
    // The outcome keys sit beside "captured" in one object, and only outcomes that Counts()
    // returns get a key.
    for (const auto& [outcome, count] : report.Counts()) {
        counts[ToText(outcome)] = count;
    }
    nlohmann::json assets = nlohmann::json::array();
    for (const AssetReport& asset : report.assets) {
        assets.push_back(AssetJson(asset, report));
    }
    nlohmann::json session = nlohmann::json::array();
    for (const StateChange& change : report.session) {
        session.push_back({{"at_s", change.at}, {"state", ToText(change.state)}});
    }
    nlohmann::json waits = nlohmann::json::array();
    for (const WaitSpan& wait : report.waits) {
        waits.push_back(
            {{"from_s", wait.from}, {"to_s", wait.to}, {"reason", ToKey(wait.reason)}, {"detail", wait.detail}});
    }
    nlohmann::json scenario = nlohmann::json::array();
    for (const ScenarioMark& mark : report.scenario) {
        scenario.push_back({{"at_s", mark.at}, {"line", mark.event.line}, {"event", Describe(mark.event)}});
    }
    nlohmann::json files = nlohmann::json::array();
    for (const AssetEvent& event : report.Publications()) {
        // A publication event carries the file's path in its detail. Every kind other than
        // PUBLISHED_PROCESSED is reported with processed false.
        files.push_back({{"at_s", event.at},
                         {"asset", event.asset},
                         {"path", event.detail},
                         {"processed", event.kind == AssetEventKind::PUBLISHED_PROCESSED}});
    }
    nlohmann::json diagnostics = nlohmann::json::array();
    for (const DiagnosticRecord& record : report.diagnostics) {
        diagnostics.push_back({{"at_s", record.at}, {"record", record.record}});
    }
    nlohmann::json expectations = nlohmann::json::array();
    for (const ExpectationResult& expect : report.expectations) {
        expectations.push_back(
            {{"at_s", expect.at}, {"line", expect.line}, {"expect", expect.text}, {"held", expect.held}});
    }
    nlohmann::json held = nlohmann::json::array();
    for (const HeldCall& call : report.heldCalls) {
        // Both branches are wrapped in json because the conditional operator needs one common
        // type; a call without a duration gives null.
        held.push_back({{"at_s", call.at},
                        {"call", call.what},
                        {"took_s", call.took ? nlohmann::json(*call.took) : nlohmann::json(nullptr)}});
    }
    nlohmann::json late = nlohmann::json::array();
    for (const LateLine& line : report.lateLines) {
        late.push_back({{"at_s", line.at}, {"line", line.line}, {"event", line.text}, {"late_s", line.late}});
    }
    return {{"succeeded", report.Succeeded()},
            {"duration_s", report.duration},
            {"counts", counts},
            {"assets", assets},
            {"session", session},
            {"waits", waits},
            {"scenario", scenario},
            {"published_files", files},
            {"diagnostics", diagnostics},
            {"expectations", expectations},
            {"held_calls", held},
            {"late_lines", late},
            {"failures", report.failures}};
}

}  // namespace KelvoraSim
