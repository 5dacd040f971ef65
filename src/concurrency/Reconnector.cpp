#define LOG_TAG "Kelvora_ThreadPool"

#include "concurrency/Reconnector.h"

#include <chrono>
#include <exception>
#include <utility>

#include "base/Log.h"
#include "base/Mutex.h"
#include "concurrency/KelvoraThreadManager.h"
#include "concurrency/TimerQueue.h"

namespace KelvoraNative {

using TimeControl::TimerQueue;

class Reconnector::State : public std::enable_shared_from_this<State> {
public:
    State(std::shared_ptr<CallGate> gate, std::function<bool(int32_t)> attempt)
        : gate_(std::move(gate)), attempt_(std::move(attempt)), timers_(TimerQueue::Process())
    {
    }

    bool Start()
    {
        MutexLock lock(mutex_);
        if (running_) {
            again_ = true;
            return false;
        }
        running_ = true;
        again_ = false;
        next_ = 0;
        ArmLocked(0);
        return true;
    }

    void Cancel()
    {
        TimeControl::timer dropped;
        MutexLock lock(mutex_);
        dropped = std::move(timer_);
    }

    // On a pool worker, when the timer fired.
    void RunAttempt()
    {
        CallGate::Pass pass = gate_->Enter();
        if (!pass) {
            return;
        }
        int32_t number = 0;
        {
            MutexLock lock(mutex_);
            again_ = false;  // this attempt checks the service itself
            number = next_++;
        }
        const bool connected = attempt_(number);
        MutexLock lock(mutex_);
        if (connected && !again_) {
            running_ = false;
            return;
        }
        if (connected) {
            next_ = 0;  // the service died again while this attempt connected: start over
        }
        ArmLocked(connected ? 0 : kRetryMs);
    }

private:
    class AttemptTimer : public TimeControl::InnerControl::BasicTimerState {
    public:
        AttemptTimer(uint64_t dueTime, const std::shared_ptr<TimerQueue>& queue, std::weak_ptr<State> state)
            : BasicTimerState(dueTime, 0, qv::KelvoraThreadManager::GetInstanceObj(), queue, true),
              state_(std::move(state))
        {
        }
        void Execute() override
        {
            if (auto state = state_.lock()) {
                state->RunAttempt();
            }
        }

    private:
        std::weak_ptr<State> state_;
    };

    void ArmLocked(uint64_t delayMs) REQUIRES(mutex_)
    {
        try {
            timer_ = timers_->MakeTimer(std::make_shared<AttemptTimer>(delayMs, timers_, weak_from_this()));
        } catch (const std::exception& e) {
            KLOGE("reconnection not scheduled: %s", e.what());
            running_ = false;
        }
    }

    const std::shared_ptr<CallGate> gate_;
    const std::function<bool(int32_t)> attempt_;
    const std::shared_ptr<TimerQueue> timers_;
    Mutex mutex_;
    bool running_ GUARDED_BY(mutex_) = false;
    bool again_ GUARDED_BY(mutex_) = false;  // a death notice came while an attempt was running
    int32_t next_ GUARDED_BY(mutex_) = 0;    // number of the next attempt
    TimeControl::timer timer_ GUARDED_BY(mutex_);
};

Reconnector::Reconnector(std::shared_ptr<CallGate> gate, std::function<bool(int32_t)> attempt)
    : state_(std::make_shared<State>(std::move(gate), std::move(attempt)))
{
}

Reconnector::~Reconnector() { state_->Cancel(); }

bool Reconnector::Start() { return state_->Start(); }

}  // namespace KelvoraNative
