// The deferred session's settings: the battery ranges of "battery_range" and the waits of "delay",
// read once from the configuration when the session is built and never changed after. A value,
// owned by the session as a const member; being immutable, it is read without a lock on any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "config/Json.h"

namespace KelvoraNative {

struct SessionSettings {
    // Level word -> (exclusive lower, inclusive upper) percentage.
    std::map<std::string, std::pair<int32_t, int32_t>> batteryRanges;
    // The waits, in seconds, except spinInterval (milliseconds).
    int32_t processTimeout = 15;
    int32_t dispatchTimeout = 3;
    int32_t preloIdleTimeout = 10;
    int32_t vaskCommTimeout = 3;
    int32_t spinInterval = 500;
    // The first section found invalid ("battery_range" or "delay"); null when both are valid.
    const char* invalidSection = nullptr;

    // Reads "battery_range" and "delay" of `config`, with a line for each value refused; members
    // not given keep their defaults.
    static SessionSettings ParseConfig(const Json& config);

    // The level whose range holds `percentage`, in `level`; false when none does.
    bool FindBatteryLevel(int32_t percentage, std::string& level) const;

private:
    void ParseBatteryRanges(const Json& ranges);
    void ParseDelays(const Json& delay);
    // Records `section` as invalid unless one was already.
    void RefuseSection(const char* section);
};

}  // namespace KelvoraNative
