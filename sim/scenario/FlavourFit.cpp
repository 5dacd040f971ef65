/*
 * Fits the scenario in two passes over its events. The first strips the flags from each affected
 * capture and remembers the names that had double; the second erases the original expectations
 * about those names. Each change adds a note, and any flavour but HIDL returns before either pass.
 */
#include "scenario/FlavourFit.h"

#include <algorithm>
#include <set>

namespace KelvoraSim {

std::vector<std::string> FitToFlavour(Scenario& scenario, Flavour prelo)
{
    std::vector<std::string> notes;
    if (prelo != Flavour::HIDL) {
        return notes;
    }
    auto line = [](const ScenarioEvent& event) {
        return "line " + std::to_string(event.line) + ": '" + Describe(event) + "'";
    };
    std::set<std::string> doubles;
    for (ScenarioEvent& event : scenario.events) {
        if (event.verb != Verb::CAPTURE || (!event.doublePublish && !event.aigc)) {
            continue;
        }
        std::string note = line(event) + " is played as '";
        if (event.doublePublish) {
            doubles.insert(event.names.front());
        }
        event.doublePublish = false;
        event.aigc = false;
        notes.push_back(note + Describe(event) + "' (the HIDL capture service has no double publish and no category)");
    }
    auto& events = scenario.events;
    // Runs after all captures were seen, so the place of the expect line does not matter.
    events.erase(
        std::remove_if(events.begin(), events.end(),
                       [&](const ScenarioEvent& event) {
                           bool unplayable = event.verb == Verb::EXPECT && event.expectation == Expectation::ORIGINAL &&
                                             doubles.count(event.names.front()) > 0;
                           if (unplayable) {
                               notes.push_back(line(event) + " is left out (without double publish it cannot hold)");
                           }
                           return unplayable;
                       }),
        events.end());
    return notes;
}

}  // namespace KelvoraSim
