#define LOG_TAG "Kelvora_Creator"

#include "kelvora/KelvoraNativeCreator.h"

#include <cerrno>
#include <cstring>

#include <exception>
#include <string_view>
#include <utility>

#include "LibraryDump.h"
#include "LibraryWiring.h"
#include "asset/AssetMgr.h"
#include "base/ErrorLineCapture.h"
#include "base/Log.h"
#include "camera/AssetGenerator.h"
#include "common/FsRoot.h"
#include "concurrency/CallGate.h"
#include "config/ConfigValidator.h"
#include "config/Json.h"
#include "kelvora/Records.h"
#include "policy/SmartDecision.h"
#include "scheduling/DeferredSession.h"

namespace KelvoraNative {

namespace {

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

}  // namespace

KelvoraNativeCreator::KelvoraNativeCreator(std::shared_ptr<IStatusMgr>& statusMgr)
    : dumpGate(std::make_shared<CallGate>()),
      dump(std::make_shared<LibraryDump>(statusMgr)),
      wiring(std::make_unique<LibraryWiring>(statusMgr, dump))
{
    KLOGI("[Create] KelvoraNativeCreator Create: %p", static_cast<void*>(this));
}

KelvoraNativeCreator::~KelvoraNativeCreator()
{
    dump->SetAssembly("being destroyed");
    wiring->Disassemble();
    dumpGate->Close();
    KLOGI("[Destroy] KelvoraNativeCreator Destroy: %p", static_cast<void*>(this));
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
        wiring->Disassemble();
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
    return wiring->CreateQueue(config, std::move(types));
}

bool KelvoraNativeCreator::CreateDevice(const Json& /*config*/) { return wiring->CreateDevice(); }

bool KelvoraNativeCreator::CreateDeferredSession(const Json& config)
{
    if (!wiring->CreateDeferredSession(config)) {
        return false;
    }
    wiring->ConnectServices();
    wiring->RebuildQueues();
    return true;
}

void KelvoraNativeCreator::RegisterPublishCapability(std::function<void(std::string)> fn)
{
    const std::shared_ptr<DeferredSession>& session = wiring->Session();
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

std::shared_ptr<ISentio> KelvoraNativeCreator::GetAwareCapability() { return wiring->Session(); }

void KelvoraNativeCreator::ReleasePreloService()
{
    AssetGenerator* capture = wiring->CaptureSide();
    if (!capture) {
        KLOGE("kelvoraNative not created");
        return;
    }
    capture->ReleaseService();
}

}  // namespace KelvoraNative
