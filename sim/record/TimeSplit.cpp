#include "record/TimeSplit.h"

#include <algorithm>

namespace KelvoraSim {

namespace {

struct Span {
    Seconds from = 0;
    Seconds to = 0;
    std::string name;  // the dispatched photo, or the detail
    WaitReason reason = WaitReason::UNEXPLAINED;
};

// Whether `kind` ends the processing of the photo it is about.
bool EndsProcessing(AssetEventKind kind)
{
    switch (kind) {
        case AssetEventKind::ABORTED_REQUEUED:
        case AssetEventKind::PUBLISHED_PROCESSED:
        case AssetEventKind::PUBLISHED_ORIGINAL:
        case AssetEventKind::ESCAPE_FAILED:
        case AssetEventKind::LOST:
        case AssetEventKind::CANCELLED: return true;
        default: return false;
    }
}

// The span of `spans` (sorted by start) covering `at` that started last; null when none does.
// `next` moves forward only, as `at` does.
const Span* Covering(const std::vector<Span>& spans, size_t& next, Seconds at)
{
    while (next < spans.size() && spans[next].from <= at) {
        next++;
    }
    if (next == 0 || spans[next - 1].to <= at) {
        return nullptr;
    }
    return &spans[next - 1];
}

}  // namespace

TimeSplit::TimeSplit(const std::vector<AssetEvent>& events, const std::vector<WaitSpan>& waits,
                     const std::vector<ScenarioMark>& scenario, Seconds end)
{
    std::vector<Span> dispatches;
    std::vector<Span> conditions;
    for (const WaitSpan& wait : waits) {
        conditions.push_back({wait.from, wait.to, wait.detail, wait.reason});
    }
    // The moments after which the library has decided nothing yet.
    std::vector<Span> gaps;
    for (const AssetEvent& event : events) {
        if (event.kind == AssetEventKind::DISPATCHED) {
            if (!dispatches.empty() && dispatches.back().to > event.at) {
                dispatches.back().to = event.at;
            }
            dispatches.push_back({event.at, end, event.asset, WaitReason::PROCESSING});
        } else if (EndsProcessing(event.kind) && !dispatches.empty() && dispatches.back().name == event.asset &&
                   dispatches.back().to > event.at) {
            dispatches.back().to = event.at;
        }
        if (event.kind == AssetEventKind::ABORTED_REQUEUED) {
            gaps.push_back({event.at, end, event.detail, WaitReason::AFTER_ABORT});
        }
    }
    for (const ScenarioMark& mark : scenario) {
        if (mark.event.verb == Verb::RESTART) {
            gaps.push_back({mark.at, end, {}, WaitReason::RESTART});
        }
    }
    std::sort(gaps.begin(), gaps.end(), [](const Span& a, const Span& b) { return a.from < b.from; });
    // A gap lasts until the library next decides: a dispatch or a refusal.
    for (Span& gap : gaps) {
        for (const auto* decisions : {&dispatches, &conditions}) {
            for (const Span& decision : *decisions) {
                if (decision.from > gap.from) {
                    gap.to = std::min(gap.to, decision.from);
                    break;
                }
            }
        }
    }

    std::vector<Seconds> bounds = {end};
    for (const auto* spans : {&dispatches, &conditions, &gaps}) {
        for (const Span& span : *spans) {
            bounds.push_back(span.from);
            bounds.push_back(span.to);
        }
    }
    std::sort(bounds.begin(), bounds.end());
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
    size_t nextDispatch = 0;
    size_t nextCondition = 0;
    size_t nextGap = 0;
    for (size_t i = 0; i + 1 < bounds.size(); i++) {
        Interval interval{bounds[i], bounds[i + 1], {}, WaitReason::UNEXPLAINED, {}};
        if (const Span* dispatch = Covering(dispatches, nextDispatch, interval.from)) {
            interval.dispatched = dispatch->name;
        }
        if (const Span* condition = Covering(conditions, nextCondition, interval.from)) {
            interval.reason = condition->reason;
            interval.detail = condition->name;
        } else if (const Span* gap = Covering(gaps, nextGap, interval.from)) {
            interval.reason = gap->reason;
            interval.detail = gap->name;
        }
        intervals_.push_back(std::move(interval));
    }
}

std::vector<ReasonSpan> TimeSplit::Split(const std::string& asset, Seconds from, Seconds to) const
{
    std::vector<ReasonSpan> spans;
    auto add = [&](WaitReason reason, Seconds a, Seconds b, const std::string& detail) {
        if (b <= a) {
            return;
        }
        if (!spans.empty() && spans.back().reason == reason && spans.back().detail == detail && spans.back().to == a) {
            spans.back().to = b;
            return;
        }
        spans.push_back({reason, a, b, detail});
    };
    auto it = std::upper_bound(intervals_.begin(), intervals_.end(), from,
                               [](Seconds at, const Interval& interval) { return at < interval.to; });
    Seconds at = from;
    for (; it != intervals_.end() && at < to; ++it) {
        if (it->from > at) {
            add(WaitReason::UNEXPLAINED, at, std::min(it->from, to), {});
            at = std::min(it->from, to);
        }
        Seconds until = std::min(it->to, to);
        if (it->dispatched == asset) {
            add(WaitReason::PROCESSING, at, until, {});
        } else if (!it->dispatched.empty()) {
            add(WaitReason::QUEUED, at, until, "behind " + it->dispatched);
        } else {
            add(it->reason, at, until, it->detail);
        }
        at = std::max(at, until);
    }
    add(WaitReason::UNEXPLAINED, at, to, {});
    return spans;
}

}  // namespace KelvoraSim
