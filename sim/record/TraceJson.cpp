/*
 * Builds one flat array of trace events, appended in groups: the process and track names, the
 * session's states, its waits, the scenario with its expectations, and then a track for each
 * asset. Small builders turn their arguments into a metadata, slice or instant event, while
 * TraceJson picks the track, category and arguments. Events are tied to a track by their tid alone
 * and are not sorted by time across groups, since each carries its own timestamp.
 */
#include "record/TraceJson.h"

#include <cmath>

namespace KelvoraSim {

namespace {

// The fixed tracks use tids below 10 and photos count up from 10, so the asset at index 2 gets tid
// 12. A new fixed track needs a free number under 10 to stay clear of the photos.
constexpr int kPid = 1;
constexpr int kSessionTid = 1;
constexpr int kWaitsTid = 2;
constexpr int kScenarioTid = 3;
constexpr int kFirstPhotoTid = 10;

// Scenario seconds as the format's microseconds.
int64_t Micros(Seconds at) { return std::llround(at * 1e6); }

nlohmann::json ThreadName(int tid, const std::string& name)
{
    return {{"ph", "M"}, {"pid", kPid}, {"tid", tid}, {"name", "thread_name"}, {"args", {{"name", name}}}};
}

// The tid doubles as the sort index, so the tracks stand in numeric order: session, waits,
// scenario, then the photos in the report's order.
nlohmann::json ThreadOrder(int tid)
{
    return {{"ph", "M"}, {"pid", kPid}, {"tid", tid}, {"name", "thread_sort_index"}, {"args", {{"sort_index", tid}}}};
}

// The duration is the difference of the two rounded ends, so a slice stops exactly where one
// starting at `to` begins. From 0.4 to 1.6 microseconds gives ts 0 and dur 2, where rounding the
// difference would give 1. A span whose end precedes its start gets length 0.
nlohmann::json Slice(int tid, const std::string& cat, const std::string& name, Seconds from, Seconds to,
                     nlohmann::json args)
{
    return {{"ph", "X"},
            {"pid", kPid},
            {"tid", tid},
            {"cat", cat},
            {"name", name},
            {"ts", Micros(from)},
            {"dur", std::max<int64_t>(0, Micros(to) - Micros(from))},
            {"args", std::move(args)}};
}

// An instant event; `global` draws it across every track.
nlohmann::json Instant(int tid, const std::string& cat, const std::string& name, Seconds at, nlohmann::json args,
                       bool global = false)
{
    return {{"ph", "i"},
            {"pid", kPid},
            {"tid", tid},
            {"cat", cat},
            {"name", name},
            {"ts", Micros(at)},
            {"s", global ? "g" : "t"},
            {"args", std::move(args)}};
}

bool IsServiceEvent(Verb verb) { return verb == Verb::KILL || verb == Verb::REVIVE || verb == Verb::RESTART; }

}  // namespace

nlohmann::json TraceJson(const RunReport& report)
{
    nlohmann::json events = nlohmann::json::array();
    events.push_back({{"ph", "M"}, {"pid", kPid}, {"name", "process_name"}, {"args", {{"name", "kelvora-sim run"}}}});
    for (auto [tid, name] :
         {std::pair{kSessionTid, "session"}, {kWaitsTid, "session waits"}, {kScenarioTid, "scenario"}}) {
        events.push_back(ThreadName(tid, name));
        events.push_back(ThreadOrder(tid));
    }
    for (size_t i = 0; i < report.session.size(); i++) {
        const StateChange& change = report.session[i];
        // A state lasts until the next change, and the last one until the run's end: changes at 0
        // and 2.5 s in a 10 s run give slices 0 to 2.5 and 2.5 to 10.
        Seconds to = i + 1 < report.session.size() ? report.session[i + 1].at : report.duration;
        events.push_back(Slice(kSessionTid, "session", ToText(change.state), change.at, std::max(to, change.at),
                               nlohmann::json::object()));
    }
    for (const WaitSpan& wait : report.waits) {
        events.push_back(Slice(kWaitsTid, "wait", ToText(wait.reason), wait.from, wait.to, {{"detail", wait.detail}}));
    }
    for (const ScenarioMark& mark : report.scenario) {
        bool service = IsServiceEvent(mark.event.verb);
        events.push_back(Instant(kScenarioTid, service ? "service" : "scenario", Describe(mark.event), mark.at,
                                 {{"line", mark.event.line}, {"due_s", mark.event.seconds}}, service));
    }
    for (const ExpectationResult& expect : report.expectations) {
        events.push_back(Instant(kScenarioTid, "expect", expect.text + (expect.held ? ": held" : ": FAILED"), expect.at,
                                 {{"line", expect.line}, {"held", expect.held}}));
    }
    for (size_t i = 0; i < report.assets.size(); i++) {
        const AssetReport& asset = report.assets[i];
        int tid = kFirstPhotoTid + static_cast<int>(i);
        events.push_back(ThreadName(tid, asset.name));
        events.push_back(ThreadOrder(tid));
        for (const ReasonSpan& span : asset.reasons) {
            events.push_back(Slice(tid, span.reason == WaitReason::PROCESSING ? "processing" : "wait",
                                   ToText(span.reason), span.from, span.to,
                                   {{"reason", ToKey(span.reason)}, {"detail", span.detail}}));
        }
        // Events are matched to their photo by name, so one whose name is not among the report's
        // assets appears on no track.
        for (const AssetEvent& event : report.events) {
            if (event.asset == asset.name) {
                events.push_back(Instant(tid, "photo", ToText(event.kind), event.at, {{"detail", event.detail}}));
            }
        }
    }
    return {{"traceEvents", events},
            {"displayTimeUnit", "ms"},
            {"otherData", {{"duration_s", report.duration}, {"succeeded", report.Succeeded()}}}};
}

}  // namespace KelvoraSim
