// Bridges the system-awareness service to the session: scenes become system-load states. Called by
// the facade on the host's thread and by the awareness clients on binder threads.
#pragma once

#include <cstdint>
#include <memory>
#include <tuple>

#include "kelvora/Enums.h"
#include "kelvora/Export.h"
#include "kelvora/ISentio.h"

namespace KelvoraNative {

class KELVORA_EXPORT IAdviseGenerator {
public:
    virtual ~IAdviseGenerator() = default;
    // Connects the scene client (the task-host client stays unconnected) and, once connected, hands the
    // current scene to the session; a failure is only logged and not retried.
    virtual void ConnectService() = 0;
    // Keeps the session's view (shared) for the scenes to come; a null one keeps the view there is.
    virtual void SetCallBack(const std::shared_ptr<ISentio>& aware) = 0;
    // Reads the current scene and, on the caller's thread, tells the session its system load (scene 0
    // high, 2 normal; 1, 3, an unknown scene, a failed read or no view yet change nothing).
    virtual void GetSystemStatus() = 0;
    // Task-host requests to the awareness service; the library never calls them.
    virtual void RequestTaskBegin() = 0;
    // HOST_START, HOST_SUSPEND and HOST_STOP are reported; any other state reports nothing.
    virtual void ReportTaskState(UserBehaviorState state) = 0;
    // A scene notice (binder thread): its scene id is converted as in GetSystemStatus, on that thread.
    virtual void OnSystemStatusChange(std::tuple<int32_t, int32_t>&& scene) = 0;
    // A task-state notice (binder thread): only logged.
    virtual void OnTaskStateChange(UserBehaviorState state) = 0;
};

}  // namespace KelvoraNative
