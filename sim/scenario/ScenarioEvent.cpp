/*
 * Turns events and their enum values back into the words of the scenario language. Describe picks
 * the shape of the line by verb and builds it from the helpers and the ToText functions. It reads
 * just the fields that belong to the verb, so leftover defaults in the others never show.
 */
#include "scenario/ScenarioEvent.h"

#include <cstdio>

namespace KelvoraSim {

namespace {

std::string SecondsText(double seconds)
{
    char text[32];
    // %g drops trailing zeros, so 12.0 reads "12" and 0.5 stays "0.5". It keeps six significant
    // digits, so a large bound turns to exponent form: 1000000000 reads "1e+09".
    std::snprintf(text, sizeof(text), "%g", seconds);
    return text;
}

std::string Switch(const char* verb, bool on, const char* onWord, const char* offWord)
{
    return std::string(verb) + " " + (on ? onWord : offWord);
}

// Puts a space before each name, so callers append the result straight to the verb and an empty
// list adds nothing.
std::string Joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names) {
        text += " " + name;
    }
    return text;
}

}  // namespace

const char* ToText(Service service)
{
    switch (service) {
        case Service::PRELO: return "prelo";
        case Service::VASK: return "vask";
        case Service::SENTIO: return "sentio";
    }
    // Reached only by a value outside the enum, since each enumerator returns above.
    return "unknown";
}

const char* ToText(Expectation expectation)
{
    switch (expectation) {
        case Expectation::PUBLISHED: return "published";
        case Expectation::ORIGINAL: return "original";
        case Expectation::ESCAPED: return "escaped";
        case Expectation::WAITING: return "waiting";
    }
    return "unknown";
}

const char* ToText(Milestone milestone)
{
    switch (milestone) {
        case Milestone::SAVED: return "saved";
        case Milestone::PROCESSING: return "processing";
        case Milestone::PUBLISHED: return "published";
    }
    return "unknown";
}

std::string Describe(const ScenarioEvent& event)
{
    switch (event.verb) {
        case Verb::CAMERA: return Switch("camera", event.on, "open", "close");
        case Verb::HAL: return Switch("hal", event.on, "open", "close");
        case Verb::PRELO: return Switch("prelo", event.on, "busy", "idle");
        case Verb::SCREEN: return Switch("screen", event.on, "on", "off");
        case Verb::PHOTOS: return Switch("photos", event.on, "open", "close");
        case Verb::WECHAT: return Switch("wechat", event.on, "open", "close");
        case Verb::THERMAL: return "thermal " + std::to_string(event.value);
        case Verb::BATTERY: return "battery " + std::to_string(event.value);
        case Verb::SCENE: return "scene " + std::to_string(event.value);
        case Verb::CAPTURE:
            // The options come out in this fixed order, whatever order the file had: "capture A
            // double aigc" is described as "capture A aigc double".
            return "capture" + Joined(event.names) + (event.aigc ? " aigc" : "") +
                   (event.doublePublish ? " double" : "") + (event.broken ? " broken" : "") +
                   (event.createTime.empty() ? "" : " time=" + event.createTime);
        case Verb::OPEN: return "open" + Joined(event.names) + (event.highQuality ? " hq" : "");
        case Verb::DELETE: return "delete" + Joined(event.names);
        case Verb::KILL: return std::string("kill ") + ToText(event.service);
        case Verb::REVIVE: return std::string("revive ") + ToText(event.service);
        case Verb::VASK_LATENCY: return "vask latency " + std::to_string(event.value);
        case Verb::VASK_FAIL: return "vask fail" + Joined(event.names) + " " + std::to_string(event.value);
        case Verb::RESTART: return "restart";
        case Verb::DUMP: return "dump";
        case Verb::WAIT_IDLE: return "wait idle " + SecondsText(event.bound);
        case Verb::WAIT_FOR:
            return std::string("wait ") + ToText(event.milestone) + Joined(event.names) + " " +
                   SecondsText(event.bound);
        case Verb::EXPECT: return std::string("expect ") + ToText(event.expectation) + Joined(event.names);
    }
    // The switch has no default, so a compiler that checks enum switches can point out a verb
    // added without its wording.
    return "unknown";
}

}  // namespace KelvoraSim
