// The faults of a configuration the library accepts but that cannot do what it seems to say:
// words the library never matches (a state such as "closed" for "close", a level "level_5", an
// abort scene "camera_opn", a mode "defr"), negative thresholds, a gap between battery ranges, a
// type whose double-publish pictures share one file name; and, as an error, a configuration under
// which no photo could ever be processed. Each finding names the JSON pointer of the value it is
// about. Pure function over the parsed file, callable from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace KelvoraSim {

struct ConfigFinding {
    std::string pointer;  // "/strategy/common/userBehavior/defer/screen_off_idle/camera"
    std::string message;
    bool error = false;  // no photo could ever be processed
};

std::vector<ConfigFinding> LintConfig(const nlohmann::json& config);

}  // namespace KelvoraSim
