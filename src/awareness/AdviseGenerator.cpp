#define LOG_TAG "Kelvora_Advise_Gen"

#include "awareness/AdviseGenerator.h"

#include <utility>

#include "base/Log.h"

namespace KelvoraNative {

AdviseGenerator::AdviseGenerator()
    : sceneClient(std::make_unique<ISentioSceneClient>()),
      hostClient(std::make_unique<ISentioHostClient>()),
      gate_(std::make_shared<CallGate>())
{
    // Both clients share this record and their listeners hold it too, so it can outlive the
    // generator. Each member therefore carries its own reference to the gate and touches `this`
    // only after Enter has let it in.
    auto cb = std::make_shared<AdviseGeneratorCB>();
    cb->onSystemStatusChange = [this, gate = gate_](std::tuple<int32_t, int32_t>&& scene) {
        if (CallGate::Pass pass = gate->Enter()) {
            OnSystemStatusChange(std::move(scene));
        }
    };
    cb->onTaskStateChange = [this, gate = gate_](UserBehaviorState state) {
        if (CallGate::Pass pass = gate->Enter()) {
            OnTaskStateChange(state);
        }
    };
    sceneClient->RegisterListener(cb);
    hostClient->RegisterListener(cb);
    KLOGD("[Create] AdviseGenerator Create: %p", static_cast<void*>(this));
}

AdviseGenerator::~AdviseGenerator()
{
    // Notices in progress finish first; later ones find the gate closed. Then the clients go.
    gate_->Close();
}

void AdviseGenerator::ConnectService()
{
    if (sceneClient->ConnectService()) {
        GetSystemStatus();
    } else {
        KLOGE("connect iSentio scene service failed");
    }
}

void AdviseGenerator::SetCallBack(const std::shared_ptr<ISentio>& aware)
{
    if (!aware) {
        return;
    }
    MutexLock lock(mutex_);
    this->aware = aware;
}

void AdviseGenerator::GetSystemStatus()
{
    if (!sceneClient) {
        KLOGE("iSentio scene client is nullptr");
        return;
    }
    // A failed read gives -1, which ConvertSceneId logs as unmatched, leaving the session's state
    // as it was.
    auto [sceneId, second] = sceneClient->GetSystemStatus();
    (void)second;
    KLOGI("get scene[%d] from iSentio scene service", sceneId);
    ConvertSceneId(sceneId);
}

void AdviseGenerator::RequestTaskBegin() { hostClient->RequestTaskBegin(); }

void AdviseGenerator::ReportTaskState(UserBehaviorState state) { hostClient->ReportTaskState(state); }

void AdviseGenerator::OnSystemStatusChange(std::tuple<int32_t, int32_t>&& scene)
{
    KLOGD("notify scene[%d] change from iSentio scene service", std::get<0>(scene));
    ConvertSceneId(std::get<0>(scene));
}

void AdviseGenerator::OnTaskStateChange(UserBehaviorState state) { KLOGE("%s", ToString(state).c_str()); }

void AdviseGenerator::ConvertSceneId(int32_t sceneId)
{
    UserBehaviorState state = UserBehaviorState::INVALID;
    switch (sceneId) {
        case 0: state = UserBehaviorState::SYS_LOAD_HIGH; break;
        case 2: state = UserBehaviorState::SYS_LOAD_NORMAL; break;
        case 1:
        case 3: return;
        default: KLOGE("sceneId not match in standard"); return;
    }
    // The copy keeps the view alive during AwareStatus, which runs without mutex_, so a slow view
    // does not hold up SetCallBack.
    std::shared_ptr<ISentio> view;
    {
        MutexLock lock(mutex_);
        view = aware;
    }
    if (!view) {
        KLOGE("session view is not set, scene[%d] dropped", sceneId);
        return;
    }
    view->AwareStatus(state);
}

}  // namespace KelvoraNative
