// Turns the capture service's events into calls on the status manager, the asset manager and the
// session's awareness object. The constructor builds a callback record whose lambdas reach the
// generator through a shared CallbackLink, and the destructor cuts that link first. States arrive
// in OnPreloStateChange, assets in OnAssetRegister and OnAssetQuickPublish. After a service death
// the work moves to a pool task that uses only shared references to the collaborators.
#define LOG_TAG "Kelvora_Asset_Gen"

#include "camera/AssetGenerator.h"

#include <utility>

#include "common/Log.h"
#include "concurrency/KelvoraThreadManager.h"

namespace KelvoraNative {

AssetGenerator::AssetGenerator(const std::shared_ptr<IPreloClient>& client,
                               const std::shared_ptr<IStatusMgr>& statusMgr, const std::shared_ptr<IAssetMgr>& assetMgr)
    : client(client),
      statusMgr(statusMgr),
      assetMgr(assetMgr),
      link(std::make_shared<CallbackLink<AssetGenerator>>(this))
{
    auto cb = std::make_shared<AssetGeneratorCB>();
    // The lambdas share ownership of the link, which points to the generator without owning it, so
    // a record still held elsewhere does not keep the generator alive.
    std::shared_ptr<CallbackLink<AssetGenerator>> self = link;
    cb->handleServiceDead = [self] { self->Call([](AssetGenerator& g) { g.HandleServiceDead(); }); };
    cb->onPreloStateChange = [self](const PreloState& state) {
        self->Call([&state](AssetGenerator& g) { g.OnPreloStateChange(state); });
    };
    cb->onAssetRegister = [self](AssetMsg& msg) { self->Call([&msg](AssetGenerator& g) { g.OnAssetRegister(msg); }); };
    cb->generateAssetPath = [self](const std::string& name, std::string& first, std::string& second, bool& isDouble) {
        const bool called = self->Call([&](AssetGenerator& g) {
            // A picture that overtakes its own registration on another binder thread waits for it.
            MutexLock lock(g.registerMutex);
            g.assetMgr->GenerateAssetPath(name, first, second, isDouble);
        });
        // Nobody filled the outputs, so they are cleared lest values the caller passed in be taken
        // for paths.
        if (!called) {
            first.clear();
            second.clear();
            isDouble = false;
        }
    };
    cb->onAssetQuickPublish = [self](const std::string& name) {
        self->Call([&name](AssetGenerator& g) { g.OnAssetQuickPublish(name); });
    };
    if (client) {
        client->RegisterListener(cb);
    } else {
        KLOGE_PLAIN("[AssetGenerator] IPreloClient is nullptr");
    }
    KLOGD_PLAIN("[Create] AssetGenerator Create: %p", this);
}

AssetGenerator::~AssetGenerator()
{
    // Comes before any member is destroyed, since a callback on another thread may still be using
    // them. From inside a callback it would wait for ever: that call's own count keeps calls_ at 1
    // or more.
    link->Detach();
    KLOGI_PLAIN("[Create] AssetGenerator Destory: %p", this);
}

bool AssetGenerator::ConnectService()
{
    if (!client) {
        KLOGE_PLAIN("[AssetGenerator] IPreloClient is nullptr");
        return false;
    }
    return client->ConnectService();
}

void AssetGenerator::ReleaseService()
{
    if (client) {
        client->ReleaseService();
    }
}

void AssetGenerator::SetCallBack(const std::shared_ptr<ISentio>& callback)
{
    if (!callback) {
        return;
    }
    MutexLock lock(sentioMutex);
    sentio = callback;
}

std::shared_ptr<ISentio> AssetGenerator::Sentio()
{
    // Hands out a copy, so the caller uses the object with the lock released and keeps it alive
    // even if SetCallBack replaces it meanwhile.
    MutexLock lock(sentioMutex);
    return sentio;
}

void AssetGenerator::HandleServiceDead()
{
    // The task holds what it touches; a generator destroyed before it starts cancels it.
    std::shared_ptr<CallbackLink<AssetGenerator>> self = link;
    std::shared_ptr<IPreloClient> preloClient = client;
    std::shared_ptr<IStatusMgr> status = statusMgr;
    std::shared_ptr<IAssetMgr> assets = assetMgr;
    (void)qv::KelvoraThreadManager::GetInstanceObj().TryEnqueue(qv::Task([self, preloClient, status, assets] {
        // Asked only once, at the start: a generator destroyed after this point does not stop the
        // task, which finishes on its own references.
        if (!self->Alive()) {
            KLOGI_PLAIN("reConnect prelo service dropped, AssetGenerator is destroyed");
            return;
        }
        status->SetStatus(PreloState::SERVICE_DEAD);
        const bool connected = preloClient && preloClient->ConnectService();
        KLOGE_PLAIN("reConnect prelo service %s", connected ? "sucesss" : "failed");
        // These steps run whether or not the connection succeeded, so the status still passes from
        // SERVICE_DEAD through both camera-close states to IDLE.
        assets->Assemble();
        status->SetStatus(UserBehaviorState::CAMERA_HAL_CLOSE);
        status->SetStatus(UserBehaviorState::CAMERA_CLOSE);
        status->SetStatus(PreloState::IDLE);
    }));
}

void AssetGenerator::OnPreloStateChange(const PreloState& state)
{
    if (state == PreloState::INVALID) {
        KLOGE_PLAIN("preloState from cfgService[prelo] is error");
        return;
    }
    // HAL_OPEN and HAL_CLOSE go to the session alone and return before statusMgr. HAL_OPEN becomes
    // CAMERA_HAL_OPEN for AwareStatus, or is dropped while no session is set; IDLE converts to
    // INVALID and so takes the lower path, Assemble first and then SetStatus.
    const UserBehaviorState behavior = ConvertPrelo2UserBehavior(state);
    if (behavior != UserBehaviorState::INVALID) {
        if (std::shared_ptr<ISentio> aware = Sentio()) {
            aware->AwareStatus(behavior);
        }
        return;
    }
    KLOGI_PLAIN("[Aware]: %s", ToString(state).c_str());
    if (state == PreloState::IDLE) {
        assetMgr->Assemble();
    }
    statusMgr->SetStatus(state);
}

void AssetGenerator::OnAssetRegister(AssetMsg& msg)
{
    KLOGI_PLAIN("[AssetGenerator]");
    if (msg.quality == AssetQuality::ERROR) {
        KLOGE_PLAIN("assetMsg from cfgService[prelo] is error");
        return;
    }
    if (msg.quality != AssetQuality::EMPTY) {
        assetMgr->Update(msg.name, msg.quality);
        return;
    }
    // Copied because msg is moved into the queue below, while the second look-up and the log line
    // still need the name.
    const std::string name = msg.name;
    bool queued = false;
    {
        MutexLock lock(registerMutex);
        if (assetMgr->IsAssetExist(name)) {
            KLOGE_PLAIN("asset %s is registered already, repeated registration ignored", name.c_str());
            return;
        }
        assetMgr->Enqueue(QueueType::DEFERRED, std::move(msg), true);
        // The asset manager logs a refusal; only a stored asset is counted.
        queued = assetMgr->IsAssetExist(name);
    }
    // Runs after registerMutex is released, so the status manager's work does not hold up path
    // look-ups.
    if (queued) {
        statusMgr->SetStatus(QueueState::ADD_QUEUE_TASK);
    }
}

void AssetGenerator::OnAssetQuickPublish(const std::string& name)
{
    AssetMsg msg;
    msg.name = name;
    msg.type = AssetType::COMMON;
    msg.quality = AssetQuality::EMPTY;
    msg.priority = AssetPriority::REGULAR_SPEED;
    msg.stage = AssetStage::GENERATIVE;
    msg.rollbackCount = 0;
    msg.isQuickPublish = true;
    assetMgr->Enqueue(QueueType::QUICK, std::move(msg), false);
}

UserBehaviorState AssetGenerator::ConvertPrelo2UserBehavior(PreloState state)
{
    switch (state) {
        case PreloState::HAL_OPEN: return UserBehaviorState::CAMERA_HAL_OPEN;
        case PreloState::HAL_CLOSE: return UserBehaviorState::CAMERA_HAL_CLOSE;
        default: return UserBehaviorState::INVALID;
    }
}

}  // namespace KelvoraNative
