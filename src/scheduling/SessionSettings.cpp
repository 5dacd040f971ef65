#define LOG_TAG "Kelvora_DeferredSession"

#include "scheduling/SessionSettings.h"

#include <vector>

#include "base/Log.h"

namespace KelvoraNative {

namespace {

// The lines of the parse keep the name they have always been logged under.
constexpr const char kParseConfig[] = "ParseConfig";

}  // namespace

SessionSettings SessionSettings::ParseConfig(const Json& config)
{
    SessionSettings settings;
    KLOGD("[Json] battery level");
    if (config.IsObject()) {
        settings.ParseBatteryRanges(config.Get("battery_range"));
        const Json& delay = config.Get("delay");
        if (delay.IsObject()) {
            settings.ParseDelays(delay);
        } else if (!delay.IsNull()) {
            KLOGE("delay in json must be object, defaults kept");
        }
    }
    KLOGD("process: %d, dispatch: %d, preloIdle: %d, vaskComm: %d, spin: %d", settings.processTimeout,
          settings.dispatchTimeout, settings.preloIdleTimeout, settings.vaskCommTimeout, settings.spinInterval);
    return settings;
}

void SessionSettings::ParseBatteryRanges(const Json& ranges)
{
    if (!ranges.IsNull() && !ranges.IsObject()) {
        KLOG_AT(ANDROID_LOG_ERROR, kParseConfig, "battery_range in json must be object");
        RefuseSection("battery_range");
    }
    for (const auto& level : ranges.IsObject() ? ranges.Keys() : std::vector<std::string>{}) {
        const Json& range = ranges.Get(level);
        if (!range.IsArray()) {
            KLOG_AT(ANDROID_LOG_ERROR, kParseConfig, "battery value in json must be array");
            RefuseSection("battery_range");
            continue;
        }
        if (range.arrayValue.size() != 2) {
            KLOG_AT(ANDROID_LOG_ERROR, kParseConfig, "battery value in json must be array of size 2");
            RefuseSection("battery_range");
            continue;
        }
        // A bound of another kind (such as "50") is logged by Json and would read as 0.
        JsonKindCheck kinds;
        const int32_t lower = range.arrayValue[0].AsInt();
        const int32_t upper = range.arrayValue[1].AsInt();
        if (kinds.Failed()) {
            RefuseSection("battery_range");
            continue;
        }
        // The lower bound is exclusive: -1 takes in 0 %. A range that holds no percentage (or
        // holds impossible ones) is a mistake: a battery in it would never get a level.
        if (!(-1 <= lower && lower < upper && upper <= 100)) {
            KLOG_AT(ANDROID_LOG_ERROR, kParseConfig,
                    "battery_range.%s [%d, %d] refused, need -1 <= lower < upper <= 100", level.c_str(), lower, upper);
            RefuseSection("battery_range");
            continue;
        }
        batteryRanges.emplace(level, std::make_pair(lower, upper));
        KLOG_AT(ANDROID_LOG_DEBUG, kParseConfig, "level %s, lower: %d, upper: %d", level.c_str(), lower, upper);
    }
}

void SessionSettings::ParseDelays(const Json& delay)
{
    // Accepted values, in seconds. A wait of 0 gives up at once (every processing request,
    // dispatch pass or connection to the post-processing service would fail), and one
    // longer than a day never ends in practice. "process" stays below 65536: the time-out
    // reported to the host carries two condition bits above it. "preloIdle" 0 only takes a
    // busy capture side for idle at once, and "spin" 0 polls without pause. "spin" is kept
    // in milliseconds.
    struct Member {
        const char* key;
        Json::Format kind;
        double min;
        double max;
        int32_t toUnit;
        int32_t SessionSettings::*field;
    };
    constexpr double kDay = 86400;
    const Member members[] = {
        {"process", Json::Format::Int, 1, 65535, 1, &SessionSettings::processTimeout},
        {"dispatch", Json::Format::Int, 1, kDay, 1, &SessionSettings::dispatchTimeout},
        {"preloIdle", Json::Format::Int, 0, kDay, 1, &SessionSettings::preloIdleTimeout},
        {"vaskComm", Json::Format::Int, 1, kDay, 1, &SessionSettings::vaskCommTimeout},
        {"spin", Json::Format::Double, 0, 60, 1000, &SessionSettings::spinInterval},
    };
    for (const Member& member : members) {
        const Json& value = delay.Get(member.key);
        if (value.GetFormat() != member.kind) {
            continue;
        }
        const double seconds = value.IsInt() ? value.AsInt() : value.AsDouble();
        // Written so that a value that is not a number fails too.
        if (!(seconds >= member.min && seconds <= member.max)) {
            KLOG_AT(ANDROID_LOG_ERROR, kParseConfig, "delay.%s %.10g refused, need %.10g to %.10g seconds", member.key,
                    seconds, member.min, member.max);
            RefuseSection("delay");
            continue;
        }
        this->*member.field = static_cast<int32_t>(seconds * member.toUnit);
    }
}

void SessionSettings::RefuseSection(const char* section)
{
    if (invalidSection == nullptr) {
        invalidSection = section;
    }
}

bool SessionSettings::FindBatteryLevel(int32_t percentage, std::string& level) const
{
    for (const auto& [word, range] : batteryRanges) {
        if (range.first < percentage && percentage <= range.second) {
            level = word;
            return true;
        }
    }
    return false;
}

}  // namespace KelvoraNative
