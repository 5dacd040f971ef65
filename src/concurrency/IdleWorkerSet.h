// Which of the pool's workers are idle: one flag per worker, each in its own cache line, and a
// count. Lock-free; workers mark themselves, posting threads take flags to claim a worker.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace qv::details {

class IdleWorkerSet {
public:
    static constexpr size_t kNone = static_cast<size_t>(-1);

    explicit IdleWorkerSet(size_t workerCount);

    void SetIdle(size_t index);
    void SetActive(size_t index);
    // Claims an idle worker: clears its flag; false when it was not idle.
    bool TryAcquireFlag(size_t index);
    // Claims the first idle worker after `hint` (skipping `hint` itself), or, with no hint, from the
    // calling thread's virtual id on; kNone when there is none.
    size_t FindIdleWorker(size_t hint);
    // Claims up to min(idle count, max) idle workers in the same order, appending them to `out`.
    void FindIdleWorkers(size_t hint, std::vector<size_t>& out, size_t max);

private:
    struct alignas(64) Flag {
        std::atomic<int32_t> value{0};
    };

    size_t ScanStart(size_t hint) const;

    std::atomic<int64_t> idleCount_{0};
    std::unique_ptr<Flag[]> flags_;
    size_t workerCount_;
};

}  // namespace qv::details
