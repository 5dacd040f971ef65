#include "diagnostics/DumpJournal.h"

#include <utility>

namespace KelvoraNative {

namespace {

DumpJournal::Count KindOf(ProcessResult result)
{
    switch (result) {
        case ProcessResult::VASK_SUCCESS: return DumpJournal::Count::PROCESSED;
        case ProcessResult::ESCAPE_SUCCESS: return DumpJournal::Count::ESCAPED;
        case ProcessResult::CANCEL_SKIP: return DumpJournal::Count::CANCELLED;
        case ProcessResult::VASK_ABORT: return DumpJournal::Count::ABORTED;
        default: return DumpJournal::Count::FAILED;
    }
}

}  // namespace

DumpJournal::DumpJournal() : started_(std::chrono::steady_clock::now()) {}

void DumpJournal::Record(std::string text)
{
    MutexLock lock(mutex_);
    RecordLocked(std::move(text));
}

void DumpJournal::RecordLocked(std::string text)
{
    Event& slot = events_[next_ % kEventCount];
    slot.wall = std::chrono::system_clock::now();
    slot.steady = std::chrono::steady_clock::now();
    slot.text = std::move(text);
    ++next_;
}

void DumpJournal::Outcome(const std::string& name, ProcessResult result)
{
    const Count kind = KindOf(result);
    MutexLock lock(mutex_);
    ++counts_[static_cast<size_t>(kind)];
    RecordLocked("photo " + name + " " + Word(ToString(result)) + ": " + ToText(kind));
}

void DumpJournal::Begin(Wait wait, std::string what, int32_t boundSeconds)
{
    MutexLock lock(mutex_);
    waits_[static_cast<size_t>(wait)] =
        WaitState{true, std::move(what), boundSeconds, std::chrono::steady_clock::now()};
}

void DumpJournal::End(Wait wait)
{
    MutexLock lock(mutex_);
    waits_[static_cast<size_t>(wait)].active = false;
}

void DumpJournal::Hold(const std::string& name, std::string why)
{
    MutexLock lock(mutex_);
    RecordLocked("photo " + name + " held: " + why);
    held_[name] = std::move(why);
}

void DumpJournal::Release(const std::string& name)
{
    MutexLock lock(mutex_);
    held_.erase(name);
}

DumpJournal::Snapshot DumpJournal::Read() const
{
    Snapshot snapshot;
    snapshot.started = started_;
    MutexLock lock(mutex_);
    const uint64_t first = next_ > kEventCount ? next_ - kEventCount : 0;
    snapshot.events.reserve(static_cast<size_t>(next_ - first));
    for (uint64_t i = first; i < next_; ++i) {
        snapshot.events.push_back(events_[i % kEventCount]);
    }
    snapshot.counts = counts_;
    snapshot.waits = waits_;
    snapshot.held = held_;
    return snapshot;
}

std::string DumpJournal::Word(const std::string& text)
{
    const size_t open = text.find('[');
    const size_t close = open == std::string::npos ? std::string::npos : text.find(']', open + 1);
    if (close != std::string::npos) {
        return text.substr(open + 1, close - open - 1);
    }
    const size_t colons = text.rfind("::");
    return colons == std::string::npos ? text : text.substr(colons + 2);
}

const char* DumpJournal::ToText(Count count)
{
    switch (count) {
        case Count::PROCESSED: return "processed";
        case Count::ESCAPED: return "escaped";
        case Count::CANCELLED: return "cancelled";
        case Count::ABORTED: return "aborted";
        case Count::FAILED: return "failed";
    }
    return "unknown";
}

const char* DumpJournal::ToText(Wait wait)
{
    switch (wait) {
        case Wait::DISPATCH: return "the dispatch pass to take the next photo";
        case Wait::PROCESS_RESULT: return "the post-processing service's result";
        case Wait::PRELO_IDLE: return "the capture service to become idle";
        case Wait::VASK_COMM: return "the post-processing service to be reached";
        case Wait::CLEAN_UPS: return "the clean-up of the round's photos";
    }
    return "unknown";
}

}  // namespace KelvoraNative
