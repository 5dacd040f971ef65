// Splits each photo's time, from capture to publication, into stretches under exactly one reason,
// from what the run recorded of the library: the photo being processed (from its dispatch until
// it is published, requeued, given up or deleted) is "processing", every other photo "queued"
// behind it; otherwise the condition the library's decision gave while it waited; otherwise the
// time after an abort or a restart until the library decides again; otherwise, while the session
// is busy with its round, "queued" too; otherwise "no reason given".
// Used by RunRecord::Report; pure, no thread-safety of its own.
#pragma once

#include <string>
#include <vector>

#include "record/RunReport.h"

namespace KelvoraSim {

class TimeSplit {
public:
    // `events` in time order; `end` the end of the run.
    TimeSplit(const std::vector<AssetEvent>& events, const std::vector<WaitSpan>& waits,
              const std::vector<ScenarioMark>& scenario, const std::vector<StateChange>& session, Seconds end);

    // The reasons of `asset`'s time over [from, to), adjacent stretches of the same reason and
    // detail merged (queued ones whatever the photos ahead: "behind N photos: ..."); they cover
    // [from, to) exactly.
    std::vector<ReasonSpan> Split(const std::string& asset, Seconds from, Seconds to) const;

private:
    // What the session did over [from, to) of the run.
    struct Interval {
        Seconds from = 0;
        Seconds to = 0;
        std::string dispatched;  // the photo being processed, if any
        WaitReason reason = WaitReason::UNEXPLAINED;
        std::string detail;
    };

    std::vector<Interval> intervals_;  // in time order, covering the run from its first fact
};

}  // namespace KelvoraSim
