// Plays a scenario: each event at its time, in file order. Events go to the ScenarioActions;
// "wait idle" and "wait saved|processing|published NAME" block on them and fail the run when their
// bound runs out; "expect" is checked against
// what the run record holds at that moment. Every played event is recorded as a scenario mark.
// An event whose time has passed (after a long wait) is played at once. A line played more than
// kDriftThreshold after its time (or after the wait it followed) is recorded as late. One thread plays; the
// actions and the record must outlive the player.
#pragma once

#include "record/RunRecord.h"
#include "scenario/PlayerClock.h"
#include "scenario/ScenarioActions.h"

namespace KelvoraSim {

inline constexpr Seconds kDriftThreshold = 0.1;

class ScenarioPlayer {
public:
    ScenarioPlayer(ScenarioActions& actions, RunRecord& record, PlayerClock& clock);

    // Plays every event; the time at which the last one was done.
    Seconds Play(const Scenario& scenario);

private:
    // A wait line: blocks on the actions; a wait that runs out fails the run, saying which.
    void Wait(const ScenarioEvent& event);

    ScenarioActions& actions_;
    RunRecord& record_;
    PlayerClock& clock_;
};

}  // namespace KelvoraSim
