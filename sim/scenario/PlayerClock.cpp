/*
 * Converts between scenario seconds and steady-clock time: at speed 10, second 30 is due 3 wall
 * seconds after the start.
 */
#include "scenario/PlayerClock.h"

#include <thread>

namespace KelvoraSim {

double SteadyPlayerClock::Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count() * speed_;
}

void SteadyPlayerClock::WaitUntil(double seconds)
{
    std::this_thread::sleep_until(start_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                               std::chrono::duration<double>(seconds / speed_)));
}

}  // namespace KelvoraSim
