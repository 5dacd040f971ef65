// A player clock whose time passes only when the test moves it or the player waits: each wait
// jumps to its deadline, so scenarios play without waiting. Thread-safe.
#pragma once

#include <algorithm>
#include <atomic>

#include "scenario/PlayerClock.h"

namespace KelvoraSim::testing {

class FakeClock : public PlayerClock {
public:
    double Now() override { return now.load(); }
    void WaitUntil(double seconds) override { now.store(std::max(now.load(), seconds)); }
    std::atomic<double> now{0};
};

}  // namespace KelvoraSim::testing
