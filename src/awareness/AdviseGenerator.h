// Bridges the system-awareness service to the deferred session: scene changes become system-load
// states on the session's ISentio view. Owns the scene client and the host client and the one
// callback record they share. Created by the facade (std::make_shared), which calls SetCallBack
// and then ConnectService on its own thread; scene and task notices arrive on binder threads.
// Thread-safe. Notices that arrive while or after it is destroyed reach nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <tuple>

#include "awareness/ISentioHostClient.h"
#include "awareness/ISentioSceneClient.h"
#include "base/Mutex.h"
#include "concurrency/CallGate.h"
#include "kelvora/IAdviseGenerator.h"

namespace KelvoraNative {

class AdviseGenerator : public IAdviseGenerator {
public:
    AdviseGenerator();
    ~AdviseGenerator() override;
    AdviseGenerator(const AdviseGenerator&) = delete;
    AdviseGenerator& operator=(const AdviseGenerator&) = delete;

    // Connects the scene client only, then hands the current scene to the session once.
    void ConnectService() override;
    // An empty pointer keeps the view there is.
    void SetCallBack(const std::shared_ptr<ISentio>& aware) override;
    void GetSystemStatus() override;
    void RequestTaskBegin() override;
    void ReportTaskState(UserBehaviorState state) override;
    void OnSystemStatusChange(std::tuple<int32_t, int32_t>&& scene) override;
    void OnTaskStateChange(UserBehaviorState state) override;
    // Scene 0 is a high system load, 2 a normal one, 1 and 3 change nothing; others are an error.
    void ConvertSceneId(int32_t sceneId);

private:
    Mutex mutex_;
    std::shared_ptr<ISentio> aware GUARDED_BY(mutex_);
    std::unique_ptr<ISentioSceneClient> sceneClient;
    std::unique_ptr<ISentioHostClient> hostClient;
    // Open while the generator lives; the callback record's members pass through it.
    const std::shared_ptr<CallGate> gate_;
};

}  // namespace KelvoraNative
