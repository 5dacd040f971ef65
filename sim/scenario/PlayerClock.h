// The time a scenario is played in: seconds since the run started. The player asks it for the time
// and waits on it until an event is due. SteadyPlayerClock is the real one; a test gives its own.
#pragma once

#include <chrono>

namespace KelvoraSim {

class PlayerClock {
public:
    virtual ~PlayerClock() = default;
    virtual double Now() = 0;
    // Returns at once when `seconds` has passed already.
    virtual void WaitUntil(double seconds) = 0;
};

// Wall time from its construction, on the steady clock, `speed` times faster (--speed): a scenario
// second lasts 1/speed of a wall second. Thread-safe (it holds only its start and speed).
class SteadyPlayerClock : public PlayerClock {
public:
    explicit SteadyPlayerClock(double speed = 1) : speed_(speed) {}
    double Now() override;
    void WaitUntil(double seconds) override;

private:
    const double speed_;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace KelvoraSim
