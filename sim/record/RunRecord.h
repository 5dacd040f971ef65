// Collects what happens during a simulator run, as it happens, and turns it into a RunReport at the
// end. The scenario runner feeds it from its own thread and from the library's callbacks (binder,
// pool and host threads), so every method is thread-safe. Each recorded fact is also written as one
// progress line through the function given at construction; that function is called under the
// record's lock, in recording order, and must not call back into the record.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/Mutex.h"
#include "record/RunReport.h"

namespace KelvoraSim {

class RunRecord {
public:
    using Progress = std::function<void(const std::string& line)>;

    explicit RunRecord(Progress progress = {});
    RunRecord(const RunRecord&) = delete;
    RunRecord& operator=(const RunRecord&) = delete;

    void StateChanged(Seconds at, KelvoraNative::KelvoraState state);
    void Asset(Seconds at, const std::string& name, AssetEventKind kind, std::string detail = {});
    // The session stopped processing for `reason`; a wait already open ends here.
    void WaitBegan(Seconds at, WaitReason reason, std::string detail);
    void WaitEnded(Seconds at);
    void ScenarioPlayed(Seconds at, const ScenarioEvent& event);
    void DiagnosticPosted(Seconds at, std::string record);
    // The library's dump taken by scenario line `line`; written as one progress line followed by the
    // dump's lines, each behind "  | ".
    void LibraryDumped(Seconds at, int line, std::string text);
    void ExpectationChecked(Seconds at, const ScenarioEvent& expect, bool held);
    void RunFailed(Seconds at, std::string why);
    // A scenario line was played `late` seconds after it was due.
    void LineLate(Seconds at, const ScenarioEvent& event, Seconds late);
    // A host call (`what`: the scenario's words) made at `began` is still in the library past the
    // grace of a call; the scenario goes on without it.
    void CallHeld(Seconds at, const std::string& what, Seconds began);
    // A held call returned after `took` seconds.
    void CallReturned(Seconds at, const std::string& what, Seconds took);

    // The report of everything recorded so far, as if the run ended at `end`.
    RunReport Report(Seconds end) const;

private:
    void Emit(Seconds at, const std::string& text) REQUIRES(mutex_);

    const Progress progress_;
    mutable KelvoraNative::Mutex mutex_;
    RunReport report_ GUARDED_BY(mutex_);
    std::optional<WaitSpan> openWait_ GUARDED_BY(mutex_);
};

}  // namespace KelvoraSim
