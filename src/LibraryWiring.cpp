#define LOG_TAG "Kelvora_Creator"

#include "LibraryWiring.h"

#include <chrono>
#include <future>
#include <utility>

#include "LibraryDump.h"
#include "asset/DeferredQueue.h"
#include "asset/QuickEscapeQueue.h"
#include "awareness/AdviseGenerator.h"
#include "base/Log.h"
#include "base/Mutex.h"
#include "camera/DeviceMgr.h"
#include "camera/ImageGenerator.h"
#include "concurrency/SerialThread.h"
#include "config/Json.h"
#include "kelvora/Records.h"
#include "policy/SmartDecision.h"
#include "scheduling/DeferredSession.h"

namespace KelvoraNative {

namespace {

// How long destruction waits for the session's queued state operations; they never block for
// long themselves (their waits run on the pool), so this bound is only reached by a stuck executor.
constexpr std::chrono::seconds kDrainBound{30};

constexpr StatusKey kListenedKeys[] = {StatusKey::USER_BEHAVIOR_MSG, StatusKey::KELVORA_EVENT,
                                       StatusKey::QUEUE_MSG,         StatusKey::PRELO_STATE,
                                       StatusKey::THERMAL_LEVEL,     StatusKey::BATTERY_LEVEL};

// The session's ISentio view as the generators hold it: the advise generator is owned by the
// session, so a strong view there would keep both alive for ever. Reports that arrive after the
// session is gone reach nothing.
class WeakSentio : public ISentio {
public:
    explicit WeakSentio(const std::shared_ptr<DeferredSession>& session) : session_(session) {}

    void AwareStatus(UserBehaviorState state) override
    {
        if (auto target = session_.lock()) {
            target->AwareStatus(state);
        }
    }
    void AwareStatus(ThermalLevel level) override
    {
        if (auto target = session_.lock()) {
            target->AwareStatus(level);
        }
    }
    void AwareBattery(int32_t percentage) override
    {
        if (auto target = session_.lock()) {
            target->AwareBattery(percentage);
        }
    }
    void AssetDeferred(std::vector<std::string> names, int32_t highQuality) override
    {
        if (auto target = session_.lock()) {
            target->AssetDeferred(std::move(names), highQuality);
        }
    }
    uint32_t GetAssetProcessingTimeout() const override
    {
        auto target = session_.lock();
        return target ? target->GetAssetProcessingTimeout() : 0;
    }
    std::vector<int32_t> CancelAssetProcess(std::vector<std::string> names) override
    {
        auto target = session_.lock();
        return target ? target->CancelAssetProcess(std::move(names)) : std::vector<int32_t>(names.size(), 0);
    }

private:
    const std::weak_ptr<DeferredSession> session_;
};

}  // namespace

LibraryWiring::LibraryWiring(std::shared_ptr<IStatusMgr> statusMgr, std::shared_ptr<LibraryDump> dump)
    : statusMgr(std::move(statusMgr)),
      dump(std::move(dump)),
      statusListener(std::make_shared<StatusListener>()),
      relayGate(std::make_shared<CallGate>(false))
{
    std::shared_ptr<CallGate> gate = relayGate;
    statusListener->onStatusChange = [gate, self = this](StatusKey key) {
        // Looked up at the time of the call and called outside the gate.
        std::shared_ptr<StatusListener> target;
        gate->Run([&] { target = self->forwardTarget; });
        if (target && target->onStatusChange) {
            target->onStatusChange(key);
        }
    };
    if (this->statusMgr) {
        for (StatusKey key : kListenedKeys) {
            this->statusMgr->RegisterListener(key, statusListener);
        }
    } else {
        KLOGE("[Create] no status manager, status changes not received");
    }
}

LibraryWiring::~LibraryWiring() { Disassemble(); }

void LibraryWiring::Disassemble()
{
    dump->SetQueues({});
    dump->SetTables(nullptr);
    // No new decision starts, and the quick-escape queue no longer reaches the session.
    relayGate->Close();
    forwardTarget.reset();
    // The state operations already queued for the session run to their end before it goes.
    if (session) {
        std::future<void> drained = SerialThread::GetInstance()->Enqueue([] {});
        if (drained.wait_for(kDrainBound) != std::future_status::ready) {
            KLOGE("[Destroy] serial executor still busy, releasing anyway");
        }
    }
    if (imageGenerator) {
        imageGenerator->ReleaseService();
    }
    if (assetGenerator) {
        assetGenerator->ReleaseService();
    }
    // The components in reverse order of the fields.
    deviceMgr.reset();
    assetMgr.reset();
    adviseGenerator.reset();
    assetGenerator.reset();
    imageGenerator.reset();
    session.reset();
    smartDecision.reset();
}

bool LibraryWiring::CreateQueue(const Json& config, std::vector<std::string>&& types)
{
    KLOGD("[Create] CreateQueue");
    auto assets = std::make_shared<AssetMgr>(config.Get("suffix"), types);
    if (!assets->IsConfigValid()) {
        KLOGE("[Create] invalid config section %s, kelvoraNative not created", "suffix");
        return false;
    }
    assetMgr = assets;
    auto quick = std::make_shared<QuickEscapeQueue<AssetMsg>>(ToString(QueueType::QUICK));
    std::shared_ptr<CallGate> gate = relayGate;
    quick->RegisterListener([gate, self = this](AssetMsg msg) {
        // Looked up at the time of the call; the escape runs outside the gate.
        std::shared_ptr<DeferredSession> target;
        gate->Run([&] { target = self->session; });
        if (target) {
            target->QuickProcess(msg.name, msg.isQuickPublish);
        }
    });
    assetMgr->RegisterQueue(QueueType::QUICK, quick);
    LibraryDump::Queues deferred;
    for (const std::string& type : types) {
        deferred.push_back(std::make_shared<DeferredQueue<AssetMsg>>(type));
        assetMgr->RegisterQueue(QueueType::DEFERRED, deferred.back());
    }
    dump->SetQueues(std::move(deferred));
    return true;
}

bool LibraryWiring::CreateDevice()
{
    KLOGD("[Create] CreateDevice");
    deviceMgr = std::make_shared<DeviceMgr>();
    std::shared_ptr<IPreloClient> preloClient = deviceMgr->GetPreloClient();
    std::shared_ptr<IVaskClient> vaskClient = deviceMgr->GetVaskClient();
    if (!preloClient || !vaskClient) {
        KLOGE("[Create] camera service client missing (prelo %d, vask %d), kelvoraNative not created",
              preloClient ? 1 : 0, vaskClient ? 1 : 0);
        return false;
    }
    adviseGenerator = std::make_shared<AdviseGenerator>();
    imageGenerator = std::make_shared<ImageGenerator>(statusMgr, vaskClient);
    assetGenerator.reset();
    assetGenerator = std::make_unique<AssetGenerator>(preloClient, statusMgr, assetMgr);
    return true;
}

void LibraryWiring::UseGenerators(Generators generators)
{
    adviseGenerator = std::move(generators.advise);
    imageGenerator = std::move(generators.image);
    assetGenerator.reset();
    assetGenerator = std::move(generators.asset);
}

bool LibraryWiring::CreateDeferredSession(const Json& config)
{
    KLOGD("[Create] CreateSession");
    auto newSession = std::make_shared<DeferredSession>(statusMgr, imageGenerator, adviseGenerator, assetMgr, config);
    if (!newSession->IsValid()) {
        KLOGE("[Create] invalid config section %s, kelvoraNative not created", newSession->InvalidSection());
        return false;
    }
    auto decision = std::make_shared<SmartDecision>(statusMgr, config.Get("strategy"));
    if (!decision->IsValid()) {
        KLOGE("[Create] invalid config section %s, kelvoraNative not created", "strategy");
        return false;
    }
    session = newSession;
    smartDecision = decision;
    session->SetJournal(dump->Journal());
    dump->SetTables(decision->Tables());
    std::shared_ptr<CallGate> gate = relayGate;
    session->OnReleaseAssetGeneratorService([gate, self = this] {
        // Inside the gate, so Disassemble waits for a release running; once it began there is none.
        gate->Run([self] {
            if (self->assetGenerator) {
                self->assetGenerator->ReleaseService();
            }
        });
    });

    auto scheduleCB = std::make_shared<DeferredScheduleCB>();
    session->SetCallBack(scheduleCB);
    smartDecision->RegisterDeferredCB(scheduleCB);

    auto decisionCB = std::make_shared<SmartDecisionCB>();
    auto target = std::make_shared<StatusListener>();
    smartDecision->OnStatusChange(target);
    forwardTarget = target;
    relayGate->Open();
    smartDecision->SetCallBack(decisionCB);
    session->RegisterSmartDecisionCB(decisionCB);

    auto view = std::make_shared<WeakSentio>(session);
    assetGenerator->SetCallBack(view);
    adviseGenerator->SetCallBack(view);
    return true;
}

void LibraryWiring::ConnectServices()
{
    // The capture service is connected last: a photo it reports finds the session, its queues and
    // its decision in place, and a section refused before left nothing connected.
    if (!assetGenerator->ConnectService()) {
        // Declared but not there yet (a service that starts after the host, one that is
        // restarting): the library is built and connects to it once it is there.
        assetGenerator->ConnectWhenThere();
    }
    adviseGenerator->ConnectService();
}

void LibraryWiring::RebuildQueues() { session->RebuildDeferredQueue(); }

}  // namespace KelvoraNative
