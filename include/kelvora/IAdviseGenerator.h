// Bridges the system-awareness service to the session: scenes become system-load states. Called by
// the facade on the host's thread and by the awareness clients on binder threads.
#pragma once

#include <cstdint>
#include <memory>
#include <tuple>

#include "kelvora/Enums.h"
#include "kelvora/ISentio.h"

namespace KelvoraNative {

class IAdviseGenerator {
public:
    virtual ~IAdviseGenerator() = default;
    virtual void ConnectService() = 0;
    virtual void SetCallBack(const std::shared_ptr<ISentio>& aware) = 0;
    virtual void GetSystemStatus() = 0;
    virtual void RequestTaskBegin() = 0;
    virtual void ReportTaskState(UserBehaviorState state) = 0;
    virtual void OnSystemStatusChange(std::tuple<int32_t, int32_t>&& scene) = 0;
    virtual void OnTaskStateChange(UserBehaviorState state) = 0;
};

}  // namespace KelvoraNative
