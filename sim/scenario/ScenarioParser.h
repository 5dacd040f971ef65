// Reads a scenario file: one event per line, "SECONDS VERB ARGS", '#' starts a comment, blank lines
// are skipped. Every fault is reported with its line number; a scenario with any fault is returned
// with no events, so nothing of it runs. Pure function, callable from any thread.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "scenario/ScenarioEvent.h"

namespace KelvoraSim {

// The latest time a line may have, and the longest a wait may last, in seconds (about 31 years;
// the player's clock holds a few hundred).
inline constexpr double kMaxScenarioSeconds = 1e9;

struct ScenarioError {
    int line = 0;
    std::string message;
};

struct ScenarioParseResult {
    Scenario scenario;  // empty when there are errors
    std::vector<ScenarioError> errors;
    bool Ok() const { return errors.empty(); }
};

// `captured`: names captured before this scenario (by an earlier run it resumes), which its lines
// may use without capturing them again.
ScenarioParseResult ParseScenario(std::string_view text, const std::set<std::string>& captured = {});

// "line N: message", the form in which the simulator prints a fault.
std::string ToText(const ScenarioError& error);

// True for a name an asset may have in a scenario: letters, digits, '_', '-' and '.', not "." or "..".
bool IsScenarioAssetName(std::string_view name);

}  // namespace KelvoraSim
