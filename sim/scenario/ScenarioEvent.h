// One event of a simulator scenario, as read from one line of a scenario file ("SECONDS VERB ARGS").
// Plain values: the parser makes them, the scenario runner plays them in order, the run record keeps
// them as markers. No thread-safety of their own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace KelvoraSim {

enum class Verb : uint8_t {
    CAMERA,        // camera open|close: the camera application
    HAL,           // hal open|close: the camera hardware, reported by the capture service
    PRELO,         // prelo busy|idle: the capture service's own state
    SCREEN,        // screen on|off
    PHOTOS,        // photos open|close: the gallery
    WECHAT,        // wechat open|close: the messenger album
    THERMAL,       // thermal 0-4
    BATTERY,       // battery PERCENT
    SCENE,         // scene ID: a system-load scene of the awareness service
    CAPTURE,       // capture NAME [aigc] [double] [broken] [time=DIGITS]
    OPEN,          // open NAME... [hq]: the user opens photos in the gallery
    DELETE,        // delete NAME...
    KILL,          // kill prelo|vask|sentio
    REVIVE,        // revive prelo|vask|sentio
    VASK_LATENCY,  // vask latency MS
    VASK_FAIL,     // vask fail NAME STATUS
    RESTART,       // restart: the host process dies without clean-up and starts again
    WAIT_IDLE,     // wait idle SECONDS
    WAIT_FOR,      // wait saved|processing|published NAME SECONDS
    EXPECT,        // expect published|original|escaped|waiting NAME
    DUMP,          // dump: the library's dump at this moment, into the run's output
};

// The three services of the device a scenario can kill and revive.
enum class Service : uint8_t {
    PRELO,   // the capture-side camera service
    VASK,    // the post-processing camera service
    SENTIO,  // the system-awareness service
};

// What an expect line checks about one asset at its moment.
enum class Expectation : uint8_t {
    PUBLISHED,  // its processed picture has been published
    ORIGINAL,   // its unprocessed picture has been published
    ESCAPED,    // it was published unprocessed because it could not be processed
    WAITING,    // it is captured, not deleted, and nothing final was published yet
};

// What a "wait" line waits for to happen to one photo.
enum class Milestone : uint8_t {
    SAVED,       // the library stored its unprocessed picture
    PROCESSING,  // the post-processing service received its processing request
    PUBLISHED,   // its processed picture has been published
};

struct ScenarioEvent {
    int line = 0;          // 1-based line of the scenario file
    double seconds = 0.0;  // when it happens, in seconds since the run started
    Verb verb = Verb::RESTART;
    bool on = false;                   // open, busy or on (CAMERA, HAL, PRELO, SCREEN, PHOTOS, WECHAT)
    int32_t value = 0;                 // THERMAL level, BATTERY percent, SCENE id, VASK_LATENCY ms, VASK_FAIL status
    double bound = 0.0;                // WAIT_IDLE, WAIT_FOR: seconds before the wait fails
    Service service = Service::PRELO;  // KILL, REVIVE
    Expectation expectation = Expectation::PUBLISHED;  // EXPECT
    Milestone milestone = Milestone::SAVED;            // WAIT_FOR
    // CAPTURE, VASK_FAIL, EXPECT, WAIT_FOR: one; OPEN, DELETE: one or more
    std::vector<std::string> names;
    bool aigc = false;           // CAPTURE: an asset of type "aigc" instead of "common"
    bool doublePublish = false;  // CAPTURE: the unprocessed picture is published at once as well
    bool broken = false;         // CAPTURE: its JPEG arrives in a damaged buffer
    bool highQuality = false;    // OPEN: the user expects the high-quality result
    // CAPTURE: the creation time the capture service gives (time=DIGITS); empty: from the clock.
    std::string createTime;
};

struct Scenario {
    std::vector<ScenarioEvent> events;  // in file order; their times never decrease
};

// The event in the scenario's own words, without its time ("capture IMG_1 aigc double").
std::string Describe(const ScenarioEvent& event);

const char* ToText(Service service);
const char* ToText(Expectation expectation);
const char* ToText(Milestone milestone);

}  // namespace KelvoraSim
