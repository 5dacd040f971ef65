// Shared pieces of the policy tests: the example "strategy" section, a recorder of the session
// operations the state machine runs, and helpers that put status values into the real manager.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HostStatusMgr.h"
#include "config/Json.h"
#include "kelvora/CallbackRecords.h"
#include "support/LogCapture.h"

namespace policy_test {

using namespace KelvoraNative;

// "common" is the example policy of the configuration guide; "aigc" is smaller and leaves its
// "select" tables and its abort scenes out.
inline const char* kStrategy = R"({
  "default": "common",
  "common": {
    "userBehavior_item": ["camera", "photos", "light"],
    "userBehavior": {
      "defer": {"screenOff": {"camera": "close", "photos": "close", "light": "off"}},
      "select": {"viewing": {"camera": "close", "photos": ["open", "close"], "light": ["on", "off"]}}
    },
    "thermal": {
      "defer": {"level_0": true, "level_1": true, "level_2": {"high": 3, "low": 2}, "level_3": false},
      "select": {"level_0": true, "level_1": true, "level_2": true, "level_3": false}
    },
    "battery": {
      "defer": {"level_1": true, "level_2": {"high": 5, "low": 0}, "level_3": false},
      "select": {"level_1": true, "level_2": true, "level_3": false}
    },
    "abort": {
      "camera_open": null,
      "photos_open": {"camera": "close", "photos": "open", "light": "on"}
    },
    "rollback": 3
  },
  "aigc": {
    "userBehavior_item": ["camera", "light"],
    "userBehavior": {"defer": {"dark": {"camera": "close", "light": "off"}}},
    "thermal": {"defer": {"level_0": true, "level_1": false}},
    "battery": {"defer": {"level_1": true}, "select": {"level_1": true}},
    "rollback": 2
  }
})";

Json ParseJson(const std::string& text);

// The session operations, as the state machine runs them on the serial executor.
class OpRecorder {
public:
    void Add(const std::string& op);
    std::vector<std::string> Ops() const;
    // The session waits the smart decision released (notifyPreloIdle, notifyVaskComm), in order.
    std::vector<std::string> Releases() const;
    // Waits until `count` operations ran; false after a generous bound.
    bool WaitCount(size_t count) const;

    std::shared_ptr<StateMachineListener> MachineListener();
    std::shared_ptr<DeferredScheduleCB> SessionRecord();

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> ops_;       // guarded by mutex_
    std::vector<std::string> releases_;  // guarded by mutex_
};

// A behaviour that the example's "common" and "aigc" defer strategies accept.
void SetAcceptedBehavior(HostStatusMgr& mgr);
// taskRemain waiting assets and taskCount assets taken out since the last clear.
void SetQueue(HostStatusMgr& mgr, int taskRemain, int taskCount);

// Texts after the "function[line]: " prefix of the lines written under `tag`.
std::vector<std::string> Messages(const std::string& tag);

}  // namespace policy_test
