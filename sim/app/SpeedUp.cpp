/*
 * Parses a configuration's text, divides the members of "delay" by the speed and dumps the whole
 * document again. A delay that is missing or of the wrong kind is scaled from the library's
 * default, so a scaled text names all five delays even where the original left them out.
 */
#include "app/SpeedUp.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "record/NumberText.h"

namespace KelvoraSim {

const char kUnscaledWaits[] =
    "not scaled: the library's own fixed waits (200 ms between registration attempts with a service, 500 ms "
    "between reconnection attempts, the database's busy waits), the half second a missing service is waited for, "
    "the half-second grace of a host call and the two seconds of quiet before a waiting photo counts as lost";

std::string SpeedText(double speed) { return ShortText(speed); }

ScaledConfig ScaleConfigDelays(const std::string& text, double speed)
{
    ScaledConfig scaled{text, {}};
    if (speed == 1) {
        return scaled;
    }
    // Ordered: the rest of the file keeps its members' order.
    nlohmann::ordered_json config = nlohmann::ordered_json::parse(text, nullptr, false);
    if (!config.is_object()) {
        return scaled;
    }
    if (config.contains("delay") && !config["delay"].is_object()) {
        return scaled;  // not the library's kind: left for it to judge
    }
    nlohmann::ordered_json& delay = config["delay"];
    if (!delay.is_object()) {
        delay = nlohmann::ordered_json::object();
    }
    struct WholeSeconds {
        const char* key;
        int64_t fallback;  // the library's default
    };
    for (WholeSeconds whole : {WholeSeconds{"process", 15}, {"dispatch", 3}, {"preloIdle", 10}, {"vaskComm", 3}}) {
        const nlohmann::ordered_json& value = delay[whole.key];
        // A value written 20.0 is not an integer to the parser, so "process": 20.0 counts as the
        // default 15, not as 20.
        int64_t seconds = value.is_number_integer() ? value.get<int64_t>() : whole.fallback;
        if (seconds <= 0) {
            scaled.notes.push_back(std::string("delay ") + whole.key + ": " + std::to_string(seconds) +
                                   " s is kept as it is (no wait to scale)");
            continue;
        }
        double exact = static_cast<double>(seconds) / speed;
        // The 3 s of "dispatch" at speed 2 are 1.5 s and played as 2; at speed 10 they are 0.3 s,
        // which would round to 0 without the lower bound of 1. Both get a note.
        auto played = std::max<int64_t>(1, std::llround(exact));
        delay[whole.key] = played;
        if (static_cast<double>(played) != exact) {
            scaled.notes.push_back(std::string("delay ") + whole.key + ": " + std::to_string(seconds) +
                                   " s is played as " + std::to_string(played) + " s, not " + ShortText(exact) +
                                   " s (the library reads it in whole seconds)");
        }
    }
    // An integer here, even 1, gives way to the default 0.5. The quotient stays a double, which
    // dump writes as 1.0 rather than 1, so it still reads as a fraction.
    const nlohmann::ordered_json& spin = delay["spin"];
    delay["spin"] = (spin.is_number_float() ? spin.get<double>() : 0.5) / speed;
    scaled.text = config.dump(4) + "\n";
    return scaled;
}

}  // namespace KelvoraSim
