// Tracks idleness with atomic flags whose exchanges decide who made each change; only that thread
// adjusts the shared count. Searches use the count as a quick hint and then go round the flags, so
// claiming a flag is what reserves a worker.
#define LOG_TAG "Kelvora_ThreadPool"

#include "concurrency/IdleWorkerSet.h"

#include <algorithm>

#include "concurrency/Thread.h"

namespace qv::details {

IdleWorkerSet::IdleWorkerSet(size_t workerCount)
    : flags_(std::make_unique<Flag[]>(workerCount)), workerCount_(workerCount)
{
    static_assert(sizeof(Flag) == 64 && alignof(Flag) == 64, "one idle flag per cache line");
}

void IdleWorkerSet::SetIdle(size_t index)
{
    // Marking an idle worker idle again leaves the count alone, since the old value was already 1.
    if (flags_[index].value.exchange(1) != 1) {
        idleCount_.fetch_add(1);
    }
}

void IdleWorkerSet::SetActive(size_t index)
{
    if (flags_[index].value.exchange(0) != 0) {
        idleCount_.fetch_sub(1);
    }
}

bool IdleWorkerSet::TryAcquireFlag(size_t index)
{
    // The plain load avoids writing to the cache line of a busy worker; the exchange then lets
    // just one of several racing threads win.
    if (flags_[index].value.load() == 1 && flags_[index].value.exchange(0) == 1) {
        idleCount_.fetch_sub(1);
        return true;
    }
    return false;
}

size_t IdleWorkerSet::ScanStart(size_t hint) const
{
    return hint == kNone ? Thread::GetCurrentVirtualId() % workerCount_ : hint;
}

size_t IdleWorkerSet::FindIdleWorker(size_t hint)
{
    // The flag changes before the count, so a claim can subtract before SetIdle has added and the
    // count may briefly be negative.
    if (idleCount_.load() <= 0) {
        return kNone;
    }
    size_t start = ScanStart(hint);
    for (size_t step = 0; step < workerCount_; step++) {
        // With 6 workers and hint 4 the order is 4 (skipped), 5, 0, 1, 2, 3.
        size_t index = (start + step) % workerCount_;
        if (index != hint && TryAcquireFlag(index)) {
            return index;
        }
    }
    return kNone;
}

void IdleWorkerSet::FindIdleWorkers(size_t hint, std::vector<size_t>& out, size_t max)
{
    int64_t idle = idleCount_.load();
    if (idle <= 0 || max == 0) {
        return;
    }
    // The idle count is a snapshot, so other claimants may leave fewer than this to take.
    size_t wanted = std::min(static_cast<size_t>(idle), max);
    size_t taken = 0;
    size_t start = ScanStart(hint);
    for (size_t step = 0; step < workerCount_ && taken < wanted; step++) {
        size_t index = (start + step) % workerCount_;
        if (index != hint && TryAcquireFlag(index)) {
            out.push_back(index);
            taken++;
        }
    }
}

}  // namespace qv::details
