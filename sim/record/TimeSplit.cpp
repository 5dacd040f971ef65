/*
 * Explains where each photo's time went by first building one timeline for the whole run and then
 * cutting it per photo. The constructor turns events, waits, restarts and session states into four
 * lists of spans, cuts the run at every span's start and end, and stores one Interval for each
 * piece. Split walks those intervals over a photo's own time and names a reason for each, seen
 * from that photo: the same interval is processing for one and queued for another. Nothing changes
 * after construction, so Split can be called for any number of photos in any order.
 */
#include "record/TimeSplit.h"

#include <algorithm>

namespace KelvoraSim {

namespace {

// Half-open, [from, to): Covering counts a span as active at its start and as over at its end.
struct Span {
    Seconds from = 0;
    Seconds to = 0;
    std::string name;  // the dispatched photo, or the detail
    WaitReason reason = WaitReason::UNEXPLAINED;
};

// Whether `kind` ends the processing of the photo it is about.
bool EndsProcessing(AssetEventKind kind)
{
    // A requeued photo counts as ended although it is not finished; its next DISPATCHED event
    // opens a new span.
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
    // Afterwards next is one past the last span that has started by at. Each list therefore needs
    // its own counter, starting at 0, and must be asked with rising times, as the counter cannot
    // go back.
    while (next < spans.size() && spans[next].from <= at) {
        next++;
    }
    if (next == 0 || spans[next - 1].to <= at) {
        return nullptr;
    }
    return &spans[next - 1];
}

// "behind IMG_2", "behind 2 photos: IMG_2, IMG_3", "behind 40 photos: IMG_9 ... IMG_48".
std::string QueuedBehind(const std::vector<std::string>& photos)
{
    // No names are known when the wait came only from a busy round with no photo dispatched.
    if (photos.empty()) {
        return "the session's round goes on";
    }
    if (photos.size() == 1) {
        return "behind " + photos.front();
    }
    std::string text = "behind " + std::to_string(photos.size()) + " photos: ";
    if (photos.size() > 3) {
        return text + photos.front() + " ... " + photos.back();
    }
    for (size_t i = 0; i < photos.size(); i++) {
        text += (i == 0 ? "" : ", ") + photos[i];
    }
    return text;
}

}  // namespace

TimeSplit::TimeSplit(const std::vector<AssetEvent>& events, const std::vector<WaitSpan>& waits,
                     const std::vector<ScenarioMark>& scenario, const std::vector<StateChange>& session, Seconds end)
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
            // Only one photo is processed at a time: a new dispatch closes the one before if it is
            // still open. With IMG_1 dispatched at 2 and IMG_2 at 5, the spans are [2, 5) and [5,
            // end).
            if (!dispatches.empty() && dispatches.back().to > event.at) {
                dispatches.back().to = event.at;
            }
            dispatches.push_back({event.at, end, event.asset, WaitReason::PROCESSING});
        } else if (EndsProcessing(event.kind) && !dispatches.empty() && dispatches.back().name == event.asset &&
                   dispatches.back().to > event.at) {
            // The span was opened up to the end of the run and is shortened here. As it is only
            // cut when it reaches past the event, a photo requeued at 4 and cancelled at 6 keeps 4
            // as its end.
            dispatches.back().to = event.at;
        }
        if (event.kind == AssetEventKind::ABORTED_REQUEUED) {
            gaps.push_back({event.at, end, event.detail, WaitReason::AFTER_ABORT});
        }
    }
    for (const ScenarioMark& mark : scenario) {
        if (mark.event.verb == Verb::RESTART) {
            gaps.push_back({mark.at, end, {}, WaitReason::RESTART});
            // The process that processed a photo is gone: so is its processing.
            for (Span& dispatch : dispatches) {
                if (dispatch.from <= mark.at && dispatch.to > mark.at) {
                    dispatch.to = mark.at;
                }
            }
        }
    }
    // Aborts were collected before restarts, so the list is not yet in time order, which Covering
    // needs.
    std::sort(gaps.begin(), gaps.end(), [](const Span& a, const Span& b) { return a.from < b.from; });
    // A gap lasts until the library next decides: a dispatch or a refusal.
    for (Span& gap : gaps) {
        for (const auto* decisions : {&dispatches, &conditions}) {
            for (const Span& decision : *decisions) {
                // Only a strictly later decision closes the gap; one at the same moment does not.
                // The break relies on both lists being in start order, where the first later start
                // is the nearest. An abort at 10 with a refusal at 12 and a dispatch at 15 gives
                // [10, 12).
                if (decision.from > gap.from) {
                    gap.to = std::min(gap.to, decision.from);
                    break;
                }
            }
        }
    }

    // A busy session between two photos of its round: the photos wait their turn.
    std::vector<Span> rounds;
    for (size_t i = 0; i < session.size(); i++) {
        if (session[i].state == KelvoraNative::KelvoraState::BUSY) {
            // The last state has no change after it and lasts until the end of the run.
            rounds.push_back({session[i].at, i + 1 < session.size() ? session[i + 1].at : end, {}, WaitReason::QUEUED});
        }
    }

    // With every start and end as a bound, no span begins or ends inside an interval, so testing
    // its start settles all of it. A dispatch over [2, 5), a condition over [4, 8) and an end of
    // 10 give the bounds 2, 4, 5, 8, 10 and four intervals. Without any span only the end remains
    // and there are no intervals.
    std::vector<Seconds> bounds = {end};
    for (const auto* spans : {&dispatches, &conditions, &gaps, &rounds}) {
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
    size_t nextRound = 0;
    for (size_t i = 0; i + 1 < bounds.size(); i++) {
        Interval interval{bounds[i], bounds[i + 1], {}, WaitReason::UNEXPLAINED, {}};
        // The dispatched photo is stored beside the reason, not instead of it; Split looks at the
        // photo first and uses the reason only when there is none. Among the reasons a condition
        // wins over a gap, and a gap over a busy round.
        if (const Span* dispatch = Covering(dispatches, nextDispatch, interval.from)) {
            interval.dispatched = dispatch->name;
        }
        if (const Span* condition = Covering(conditions, nextCondition, interval.from)) {
            interval.reason = condition->reason;
            interval.detail = condition->name;
        } else if (const Span* gap = Covering(gaps, nextGap, interval.from)) {
            interval.reason = gap->reason;
            interval.detail = gap->name;
        } else if (Covering(rounds, nextRound, interval.from) != nullptr) {
            interval.reason = WaitReason::QUEUED;
        }
        intervals_.push_back(std::move(interval));
    }
}

std::vector<ReasonSpan> TimeSplit::Split(const std::string& asset, Seconds from, Seconds to) const
{
    std::vector<ReasonSpan> spans;
    std::vector<std::vector<std::string>> ahead;  // per span: the photos it was queued behind
    // Appends [a, b) or extends the last span, dropping empty stretches. Queued stretches merge
    // even when the photo ahead changes, and the names are gathered in ahead. Both vectors grow
    // together, for unqueued spans too, so index i means the same span in each.
    auto add = [&](WaitReason reason, Seconds a, Seconds b, const std::string& detail) {
        if (b <= a) {
            return;
        }
        bool queued = reason == WaitReason::QUEUED;
        if (!spans.empty() && spans.back().reason == reason && (queued || spans.back().detail == detail) &&
            spans.back().to == a) {
            spans.back().to = b;
            if (queued && !detail.empty() && (ahead.back().empty() || ahead.back().back() != detail)) {
                ahead.back().push_back(detail);
            }
            return;
        }
        spans.push_back({reason, a, b, queued ? std::string() : detail});
        ahead.push_back(detail.empty() ? std::vector<std::string>{} : std::vector<std::string>{detail});
    };
    // Finds the first interval that ends after from; one ending exactly at from is skipped. The
    // search works because the intervals follow each other in order, so their ends rise.
    auto it = std::upper_bound(intervals_.begin(), intervals_.end(), from,
                               [](Seconds at, const Interval& interval) { return at < interval.to; });
    Seconds at = from;
    for (; it != intervals_.end() && at < to; ++it) {
        // Time before the run's first recorded fact has no interval and is reported as
        // unexplained.
        if (it->from > at) {
            add(WaitReason::UNEXPLAINED, at, std::min(it->from, to), {});
            at = std::min(it->from, to);
        }
        Seconds until = std::min(it->to, to);
        // With IMG_2 dispatched over [2, 5) and a condition over [4, 8), IMG_1 over [1, 7) becomes
        // unexplained [1, 2), queued [2, 5) and the condition [5, 7). The two queued intervals [2,
        // 4) and [4, 5) merge.
        if (it->dispatched == asset) {
            add(WaitReason::PROCESSING, at, until, {});
        } else if (!it->dispatched.empty()) {
            add(WaitReason::QUEUED, at, until, it->dispatched);
        } else {
            add(it->reason, at, until, it->detail);
        }
        at = std::max(at, until);
    }
    // Covers what lies after the last interval, or the whole time when there are none; add ignores
    // it when nothing is left.
    add(WaitReason::UNEXPLAINED, at, to, {});
    // The text can only be made now, since a queued span may gain names until the walk is over.
    for (size_t i = 0; i < spans.size(); i++) {
        if (spans[i].reason == WaitReason::QUEUED) {
            spans[i].detail = QueuedBehind(ahead[i]);
        }
    }
    return spans;
}

}  // namespace KelvoraSim
