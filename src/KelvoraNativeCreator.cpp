#define LOG_TAG "Kelvora_Creator"

#include "kelvora/KelvoraNativeCreator.h"

#include <cerrno>
#include <cstring>

#include <chrono>
#include <exception>
#include <future>
#include <string_view>

#include "LibraryDump.h"
#include "asset/AssetMgr.h"
#include "asset/DeferredQueue.h"
#include "asset/QuickEscapeQueue.h"
#include "awareness/AdviseGenerator.h"
#include "base/ErrorLineCapture.h"
#include "base/Log.h"
#include "camera/AssetGenerator.h"
#include "camera/DeviceMgr.h"
#include "camera/ImageGenerator.h"
#include "common/FsRoot.h"
#include "concurrency/CallGate.h"
#include "concurrency/SerialThread.h"
#include "config/ConfigValidator.h"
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

// Written when an optional table ("abort", "defer", "select") is absent; not a fault of the file.
constexpr std::string_view kAbsentTable = "function Json::Keys const value format error";

// Behaviour items that name no group: the strategy engine meets them only when a decision composes
// a key with them ("%s not in UserBehaviorItem"), and every such decision matches no strategy. True
// when there was one; each is named.
bool LogUnknownBehaviorItems(const Json& strategy)
{
    if (!strategy.IsObject()) {
        return false;
    }
    bool found = false;
    for (const std::string& type : strategy.Keys()) {
        const Json& policy = strategy[type];
        const Json& items = policy.IsObject() ? policy["userBehavior_item"] : Json::NullValue();
        if (!items.IsArray()) {
            continue;
        }
        for (const Json& item : items.arrayValue) {
            if (item.IsString() && BehaviorGroupOf(item.stringValue) == nullptr) {
                KLOGE("%s not in UserBehaviorItem (strategy %s)", item.stringValue.c_str(), type.c_str());
                found = true;
            }
        }
    }
    return found;
}

// Each section read by the component that reads it in Init, all of them even after a fault, so
// that every fault is named. None of these readers is wired to anything: the session and the
// decision get no status manager, no generator and no asset manager.
bool ReadSections(const Json& config)
{
    bool valid = AssetMgr::IsSuffixConfigValid(config.Get("suffix"));
    valid = std::make_shared<DeferredSession>(nullptr, nullptr, nullptr, nullptr, config)->IsValid() && valid;
    valid = std::make_shared<SmartDecision>(nullptr, config.Get("strategy"))->IsValid() && valid;
    return !LogUnknownBehaviorItems(config.Get("strategy")) && valid;
}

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

KelvoraNativeCreator::KelvoraNativeCreator(std::shared_ptr<IStatusMgr>& statusMgr)
    : dumpGate(std::make_shared<CallGate>()),
      dump(std::make_shared<LibraryDump>(statusMgr)),
      statusMgr(statusMgr),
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
    KLOGI("[Create] KelvoraNativeCreator Create: %p", static_cast<void*>(this));
}

KelvoraNativeCreator::~KelvoraNativeCreator()
{
    dump->SetAssembly("being destroyed");
    Disassemble();
    dumpGate->Close();
    KLOGI("[Destroy] KelvoraNativeCreator Destroy: %p", static_cast<void*>(this));
}

void KelvoraNativeCreator::Disassemble()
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

void KelvoraNativeCreator::Init()
{
    if (assembled) {
        KLOGE("[Create] Init already called, components kept");
        return;
    }
    try {
        assembled = Assemble();
    } catch (const std::exception& e) {
        // A thread that could not start, for one: the host goes on without a library.
        KLOGE("[Create] assembly failed: %s, kelvoraNative not created", e.what());
        assembled = false;
    }
    if (!assembled) {
        // Nothing half-built stays connected, and a later Init starts from the beginning.
        Disassemble();
    }
    dump->SetAssembly(assembled ? "assembled" : "Init failed, not assembled (the log says why)");
}

void KelvoraNativeCreator::Dump(int fd, const std::vector<std::string>& args) const
{
    const CallGate::Pass pass = dumpGate->Enter();
    if (!pass) {
        return;
    }
    try {
        if (!LibraryDump::WriteAll(fd, dump->Text(args)) && errno != EPIPE) {
            KLOGE("[Dump] dump not written to fd %d: %s", fd, strerror(errno));
        }
    } catch (const std::exception& e) {
        // Out of memory for the text, for one: the host goes on without its dump.
        KLOGE("[Dump] dump not written: %s", e.what());
    }
}

bool KelvoraNativeCreator::Assemble()
{
    dump->Listen();
    Json config;
    if (!LoadConfig(ConfigFilePath(), config)) {
        return false;
    }
    auto [valid, types] = ValidateConfig(config);
    return valid && CreateQueue(config, std::move(types)) && CreateDevice(config) && CreateDeferredSession(config);
}

bool KelvoraNativeCreator::LoadConfig(const std::string& path, Json& config)
{
    if (!config.Load(path)) {
        KLOGE("[Create] load config failed");
        return false;
    }
    return true;
}

ConfigCheckResult KelvoraNativeCreator::CheckConfigFile(const std::string& path)
{
    ErrorLineCapture capture;
    bool valid = false;
    try {
        Json config;
        valid = LoadConfig(path, config) && KelvoraNative::ValidateConfig(config).first && ReadSections(config);
    } catch (const std::exception& e) {
        KLOGE("[Check] config %s not checked: %s", path.c_str(), e.what());
    }
    ConfigCheckResult result;
    for (const std::string& line : capture.Lines()) {
        if (line.find(kAbsentTable) == std::string::npos) {
            result.messages.push_back(line);
        }
    }
    result.valid = valid && result.messages.empty();
    return result;
}

std::pair<bool, std::vector<std::string>> KelvoraNativeCreator::ValidateConfig(const Json& config)
{
    return KelvoraNative::ValidateConfig(config);
}

bool KelvoraNativeCreator::CreateQueue(const Json& config, std::vector<std::string>&& types)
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

bool KelvoraNativeCreator::CreateDevice(const Json& /*config*/)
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

bool KelvoraNativeCreator::CreateDeferredSession(const Json& config)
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
    // The capture service is connected last: a photo it reports finds the session, its queues and
    // its decision in place, and a section refused above left nothing connected.
    if (!assetGenerator->ConnectService()) {
        // Declared but not there yet (a service that starts after the host, one that is
        // restarting): the library is built and connects to it once it is there.
        assetGenerator->ConnectWhenThere();
    }
    adviseGenerator->ConnectService();

    session->RebuildDeferredQueue();
    return true;
}

void KelvoraNativeCreator::RegisterPublishCapability(std::function<void(std::string)> fn)
{
    if (!session) {
        KLOGE("kelvoraNative not created");
        return;
    }
    std::function<void(const std::string&)> publish;
    if (fn) {
        publish = [fn = std::move(fn)](const std::string& path) { fn(path); };
    }
    std::shared_ptr<IPublish> target = session;
    target->RegisterPublishImageCapability(std::move(publish));
}

std::shared_ptr<ISentio> KelvoraNativeCreator::GetAwareCapability()
{
    if (!session) {
        return nullptr;
    }
    return session;
}

void KelvoraNativeCreator::ReleasePreloService()
{
    if (!assetGenerator) {
        KLOGE("kelvoraNative not created");
        return;
    }
    assetGenerator->ReleaseService();
}

}  // namespace KelvoraNative
