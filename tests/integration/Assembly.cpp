#define LOG_TAG "Kelvora_EndToEnd"

#include "Assembly.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "asset/CommonUtils.h"
#include "asset/DeferredQueue.h"
#include "asset/QuickEscapeQueue.h"
#include "common/FsRoot.h"
#include "config/ConfigValidator.h"
#include "config/Json.h"

namespace kelvora_test {

Assembly::Assembly(const std::shared_ptr<Journal>& journal) : journal_(journal) {}

std::unique_ptr<Assembly> Assembly::Build(const std::shared_ptr<Journal>& journal,
                                          std::function<void(KelvoraState)> beforeState,
                                          std::function<void(Assembly&)> beforeRebuild)
{
    std::unique_ptr<Assembly> assembly(new Assembly(journal));
    if (!assembly->Init(std::move(beforeState), beforeRebuild)) {
        ADD_FAILURE() << "the library could not be assembled from " << ConfigFilePath();
        return nullptr;
    }
    return assembly;
}

bool Assembly::Init(std::function<void(KelvoraState)> beforeState, const std::function<void(Assembly&)>& beforeRebuild)
{
    // The host's side: its status manager, with the library's listener registered for the keys
    // the library decides on, and the test's own watcher of the session's state and events.
    status = std::make_shared<HookedStatusMgr>(std::move(beforeState));
    statusListener_ = std::make_shared<StatusListener>();
    for (StatusKey key : {StatusKey::USER_BEHAVIOR_MSG, StatusKey::KELVORA_EVENT, StatusKey::QUEUE_MSG,
                          StatusKey::PRELO_STATE, StatusKey::THERMAL_LEVEL, StatusKey::BATTERY_LEVEL}) {
        status->RegisterListener(key, statusListener_);
    }
    watcher_ = std::make_shared<StatusListener>();
    HostStatusMgr* observed = status.get();  // the only caller of the watcher
    std::shared_ptr<Journal> journal = journal_;
    watcher_->onStatusChange = [observed, journal](StatusKey key) {
        if (key == StatusKey::KELVORA_STATE) {
            KelvoraState state = KelvoraState::IDLE;
            observed->GetStatus(state);
            journal->State(state);
        } else {
            KelvoraEvent event = KelvoraEvent::NONE;
            observed->GetStatus(event);
            journal->Event(event);
        }
    };
    status->RegisterListener(StatusKey::KELVORA_STATE, watcher_);
    status->RegisterListener(StatusKey::KELVORA_EVENT, watcher_);

    Json config;
    if (!config.Load(ConfigFilePath())) {
        return false;
    }
    auto [valid, types] = ValidateConfig(config);
    if (!valid) {
        return false;
    }

    // Queues.
    assetMgr_ = std::make_shared<AssetMgr>(config["suffix"], types);
    if (!assetMgr_->IsConfigValid()) {
        return false;
    }
    auto quick = std::make_shared<QuickEscapeQueue<AssetMsg>>(ToString(QueueType::QUICK));
    std::shared_ptr<SessionSlot> slot = slot_;
    quick->RegisterListener([slot](AssetMsg msg) {
        std::shared_ptr<DeferredSession> current;
        {
            std::lock_guard<std::mutex> lock(slot->mutex);
            current = slot->session.lock();
        }
        if (current) {
            current->QuickProcess(msg.name, msg.isQuickPublish);
        }
    });
    assetMgr_->RegisterQueue(QueueType::QUICK, quick);
    for (const std::string& type : types) {
        assetMgr_->RegisterQueue(QueueType::DEFERRED, std::make_shared<DeferredQueue<AssetMsg>>(type));
    }

    // Devices: the two services' generators; the capture side is played by the test.
    advise_ = std::make_shared<FakeAdviseGenerator>(journal_);
    image = std::make_shared<FakeImageGenerator>(status, journal_);

    // Session and decisions.
    session = std::make_shared<DeferredSession>(status, image, advise_, assetMgr_, config);
    {
        std::lock_guard<std::mutex> lock(slot_->mutex);
        slot_->session = session;
    }
    smartDecision_ = std::make_shared<SmartDecision>(status, config["strategy"]);
    if (!smartDecision_->IsValid()) {
        return false;
    }
    session->OnReleaseAssetGeneratorService([journal, release = releaseHook_] {
        {
            std::lock_guard<std::mutex> lock(release->mutex);
            if (release->hook) {
                release->hook();
            }
        }
        journal->Call("ReleasePreloService");
    });
    auto scheduleCB = std::make_shared<DeferredScheduleCB>();
    session->SetCallBack(scheduleCB);
    smartDecision_->RegisterDeferredCB(scheduleCB);
    auto decisionCB = std::make_shared<SmartDecisionCB>();
    smartDecision_->OnStatusChange(statusListener_);
    smartDecision_->SetCallBack(decisionCB);
    session->RegisterSmartDecisionCB(decisionCB);
    advise_->SetCallBack(session);
    advise_->ConnectService();
    if (beforeRebuild) {
        beforeRebuild(*this);
    }
    session->RebuildDeferredQueue();

    // The host registers its publish function once the library is up.
    session->RegisterPublishImageCapability([journal](const std::string& path) { journal->Publish(path); });
    return true;
}

Assembly::~Assembly()
{
    // The facade's order of release.
    assetMgr_.reset();
    advise_.reset();
    image.reset();
    session.reset();
    smartDecision_.reset();
    status.reset();
}

void Assembly::OnCaptureRelease(std::function<void()> hook)
{
    std::lock_guard<std::mutex> lock(releaseHook_->mutex);
    releaseHook_->hook = std::move(hook);
}

void Assembly::CaptureBusy() { status->SetStatus(PreloState::BUSY); }

void Assembly::CaptureIdle()
{
    assetMgr_->Assemble();
    status->SetStatus(PreloState::IDLE);
}

void Assembly::Register(const std::string& name, const std::string& createTime, bool doublePublish)
{
    AssetMsg msg;
    msg.name = name;
    msg.createTime = createTime;
    msg.isDoublePublish = doublePublish;
    msg.type = AssetType::COMMON;
    msg.quality = AssetQuality::EMPTY;
    msg.priority = AssetPriority::REGULAR_SPEED;
    msg.stage = AssetStage::GENERATIVE;
    assetMgr_->Enqueue(QueueType::DEFERRED, std::move(msg), true);
    status->SetStatus(QueueState::ADD_QUEUE_TASK);
}

bool Assembly::Announce(const std::string& name, const std::string& createTime, bool doublePublish)
{
    if (assetMgr_->IsAssetExist(name)) {
        return false;
    }
    AssetMsg msg;
    msg.name = name;
    msg.createTime = createTime;
    msg.isDoublePublish = doublePublish;
    msg.type = AssetType::COMMON;
    msg.quality = AssetQuality::EMPTY;
    msg.priority = AssetPriority::REGULAR_SPEED;
    assetMgr_->Enqueue(QueueType::DEFERRED, std::move(msg), true);
    if (!assetMgr_->IsAssetExist(name)) {
        return false;
    }
    status->SetStatus(QueueState::ADD_QUEUE_TASK);
    return true;
}

void Assembly::Deliver(const std::string& name, bool serialized)
{
    std::string first;
    std::string second;
    bool isDouble = false;
    assetMgr_->GenerateAssetPath(name, first, second, isDouble);
    const std::string& capture = isDouble ? second : first;
    ASSERT_FALSE(capture.empty()) << name;
    {
        std::ofstream out(capture, std::ios::binary | std::ios::trunc);
        out << "capture:" << name;
        ASSERT_TRUE(out.good()) << capture;
    }
    assetMgr_->Update(name, AssetQuality::LOW);
    if (serialized) {
        assetMgr_->Update(name, AssetQuality::HIGH_WITHOUT_ESCAPE);
    }
}

void Assembly::DeliverDouble(const std::string& name)
{
    std::string first;
    std::string second;
    bool isDouble = false;
    assetMgr_->GenerateAssetPath(name, first, second, isDouble);
    if (first.empty()) {
        return;  // not known (any more)
    }
    if (isDouble && assetMgr_->IsAssetCancelled(name)) {
        // As the capture side does: a photo deleted before its picture arrived gets no original.
        assetMgr_->Update(name, AssetQuality::LOW);
        return;
    }
    {
        std::ofstream out(first, std::ios::binary | std::ios::trunc);
        out << "capture:" << name;
    }
    if (isDouble && CopyFile(first, second)) {
        AssetMsg msg;
        msg.name = name;
        msg.type = AssetType::COMMON;
        msg.quality = AssetQuality::EMPTY;
        msg.priority = AssetPriority::REGULAR_SPEED;
        msg.stage = AssetStage::GENERATIVE;
        msg.isQuickPublish = true;
        assetMgr_->Enqueue(QueueType::QUICK, std::move(msg), false);
    }
    assetMgr_->Update(name, AssetQuality::LOW);
}

void Assembly::UserAway(bool reportBattery)
{
    for (UserBehaviorState state : {UserBehaviorState::CAMERA_CLOSE, UserBehaviorState::CAMERA_HAL_CLOSE,
                                    UserBehaviorState::PHOTOS_CLOSE, UserBehaviorState::LIGHT_OFF}) {
        session->AwareStatus(state);
    }
    if (reportBattery) {
        session->AwareBattery(80);
    }
}

std::string Assembly::CaptureFile(const std::string& name) { return assetMgr_->GetAssetPath(name); }

std::string Assembly::PublishedFile(const std::string& name)
{
    std::string path;
    assetMgr_->GenerateAssetPath(name, path);
    return path;
}

QueueMsg Assembly::Queue()
{
    QueueMsg msg;
    status->GetStatus(msg);
    return msg;
}

}  // namespace kelvora_test
