/*
 * Runs a scenario's events in one loop: wait for the event's time, measure how late it is, then
 * act on its verb. Play writes marks, late lines and checks to the run record and hands the
 * remaining verbs to the actions, while Wait turns a wait that runs out into a failed run. All
 * times come from the one PlayerClock, so they can be compared.
 */
#include "scenario/ScenarioPlayer.h"

#include <algorithm>
#include <cstdio>

namespace KelvoraSim {

ScenarioPlayer::ScenarioPlayer(ScenarioActions& actions, RunRecord& record, PlayerClock& clock)
    : actions_(actions), record_(record), clock_(clock)
{
}

Seconds ScenarioPlayer::Play(const Scenario& scenario)
{
    Seconds waitedUntil = 0;  // when the last wait ended: lines due during it are not late
    for (const ScenarioEvent& event : scenario.events) {
        clock_.WaitUntil(event.seconds);
        Seconds now = clock_.Now();
        // The later of the two times counts: if a wait ended at 12, a line due at 6 and played at
        // 12 is 0 s late, while one due at 12.5 and played at 12.7 is 0.2 s late and is recorded.
        if (now - std::max(event.seconds, waitedUntil) > kDriftThreshold) {
            record_.LineLate(now, event, now - std::max(event.seconds, waitedUntil));
        }
        switch (event.verb) {
            case Verb::EXPECT: {
                bool held = record_.Report(now).Holds(event.expectation, event.names.front());
                record_.ExpectationChecked(now, event, held);
                break;
            }
            case Verb::WAIT_IDLE:
            case Verb::WAIT_FOR:
                record_.ScenarioPlayed(now, event);
                Wait(event);
                waitedUntil = clock_.Now();
                break;
            default:
                record_.ScenarioPlayed(now, event);
                actions_.Apply(event);
                break;
        }
    }
    return clock_.Now();
}

void ScenarioPlayer::Wait(const ScenarioEvent& event)
{
    const bool idle = event.verb == Verb::WAIT_IDLE;
    // Only a WAIT_FOR line has its milestone and name read: front() needs at least one name, and
    // the idle branch never calls it.
    if (idle ? actions_.WaitIdle(event.bound) : actions_.WaitFor(event.milestone, event.names.front(), event.bound)) {
        return;
    }
    char bound[32];
    std::snprintf(bound, sizeof(bound), "%g", event.bound);
    const std::string word = idle ? "idle" : ToText(event.milestone);
    const std::string who = idle ? "the library" : event.names.front();
    record_.RunFailed(clock_.Now(), who + " was not " + word + " after " + bound + " s (wait " + word + " on line " +
                                        std::to_string(event.line) + ")");
}

}  // namespace KelvoraSim
