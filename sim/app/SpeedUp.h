// --speed N: a run plays its scenario N times faster (the player's clock, see SteadyPlayerClock)
// and its configuration's delays N times shorter. This rewrites the delays of a configuration's
// text: "spin" (a fraction of a second) exactly; "process", "dispatch", "preloIdle" and "vaskComm",
// which the library reads in whole seconds, to the nearest whole second and at least 1, with one
// note for each that cannot be scaled exactly. The driver prints the notes at the start of the run
// and kUnscaledWaits with them. Pure functions.
#pragma once

#include <string>
#include <vector>

namespace KelvoraSim {

struct ScaledConfig {
    std::string text;                // the configuration with its delays scaled
    std::vector<std::string> notes;  // "delay dispatch: 3 s is played as 1 s (...)"
};

// `text` unchanged, and no note, when `speed` is 1, the text is not a JSON object or its "delay" is
// not one (the library then judges it as written).
ScaledConfig ScaleConfigDelays(const std::string& text, double speed);

// The speed as the command line writes it: "10", "2.5".
std::string SpeedText(double speed);

// The waits that keep their wall-clock length whatever the speed.
extern const char kUnscaledWaits[];

}  // namespace KelvoraSim
