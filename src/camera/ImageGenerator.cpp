#define LOG_TAG "Kelvora_Img_Gen"

#include "camera/ImageGenerator.h"

#include <utility>

#include "asset/CommonUtils.h"
#include "base/Log.h"

namespace KelvoraNative {

namespace {
constexpr AssetPriority kNoPriority = static_cast<AssetPriority>(0);
}  // namespace

ImageGenerator::ImageGenerator(const std::shared_ptr<IStatusMgr>& statusMgr, const std::shared_ptr<IVaskClient>& client)
    : statusMgr(statusMgr), client(client), gate(std::make_shared<CallGate>())
{
    std::shared_ptr<CallGate> in = gate;
    ImageGenerator* self = this;
    // The calls below name the class, so that no virtual dispatch reads the object while its
    // destructor has begun; the destructor then waits for them at the gate.
    auto viaGate = [in, self](auto&& fn) { in->Run([&] { fn(*self); }); };
    auto cb = std::make_shared<ImageGeneratorCB>();
    cb->isAssetCancel = [viaGate] {
        bool cancelled = false;
        viaGate([&cancelled](ImageGenerator& g) { cancelled = g.ImageGenerator::IsAssetCancel(); });
        return cancelled;
    };
    cb->notifyResult = [viaGate](ProcessResult result, const std::string& name) {
        viaGate([&](ImageGenerator& g) { g.ImageGenerator::NotifyCBResult(result, name); });
    };
    cb->handleServiceDead = [viaGate] { viaGate([](ImageGenerator& g) { g.ImageGenerator::HandleServiceDead(); }); };
    cb->generateAssetPath = [viaGate](const std::string& name, std::string& path) {
        path.clear();
        viaGate([&](ImageGenerator& g) { g.OutputPath(name, path); });
    };
    if (client) {
        client->RegisterListener(cb);
    }
    KLOGD("[Create] ImageGenerator Create: %p", static_cast<void*>(this));
}

ImageGenerator::~ImageGenerator() { gate->Close(); }

void ImageGenerator::RegisterDeferredCB(const std::shared_ptr<DeferredGeneratorCB>& cb)
{
    if (!cb) {
        KLOGE("[Create] register DeferredGeneratorCB failed, cb is nullptr");
        return;
    }
    KLOGD("[Create] DeferredGeneratorCB create");
    MutexLock lock(cbMutex);
    deferredCB = cb;
}

std::shared_ptr<DeferredGeneratorCB> ImageGenerator::DeferredCB()
{
    MutexLock lock(cbMutex);
    return deferredCB;
}

VaskState ImageGenerator::ReadState(bool entryLog)
{
    VaskState state = VaskState::OFFLINE;
    statusMgr->GetStatus(state);
    if (entryLog) {
        KLOGI("[Aware] entry %s", ToString(state).c_str());
    }
    return state;
}

void ImageGenerator::WriteState(VaskState state)
{
    KLOGI("[Aware] current %s", ToString(state).c_str());
    statusMgr->SetStatus(state);
}

void ImageGenerator::Report(ProcessResult result)
{
    statusMgr->SetStatus(result);
    std::shared_ptr<DeferredGeneratorCB> cb = DeferredCB();
    if (cb && cb->notifyProcessResult) {
        cb->notifyProcessResult();
    }
}

void ImageGenerator::HandOver(const std::string& name)
{
    MutexLock lock(requestMutex);
    handedOver = name;
}

bool ImageGenerator::AssetInProcess(AssetMsg& copy)
{
    // Only whether the session publishes an asset is read here: the record behind the pointer may
    // be freed by the session's clean-up while this thread still runs, so its fields come from a
    // copy the asset store makes under its own lock.
    AssetMsg* published = nullptr;
    statusMgr->GetStatus(published);
    if (published == nullptr) {
        return false;
    }
    std::string name;
    {
        MutexLock lock(requestMutex);
        name = handedOver;
    }
    std::shared_ptr<DeferredGeneratorCB> cb = DeferredCB();
    return !name.empty() && cb && cb->copyAsset && cb->copyAsset(name, copy);
}

void ImageGenerator::BeginRequest(const std::string& name)
{
    MutexLock lock(requestMutex);
    outstanding = name;
    pathGiven = false;
}

bool ImageGenerator::EndRequest()
{
    MutexLock lock(requestMutex);
    const bool ended = outstanding.has_value();
    outstanding.reset();
    return ended;
}

ImageGenerator::RequestMatch ImageGenerator::EndRequestFor(const std::string& name, std::string& current,
                                                           bool& pathWasGiven)
{
    MutexLock lock(requestMutex);
    if (!outstanding) {
        return RequestMatch::NONE;
    }
    current = *outstanding;
    if (name != current) {
        return RequestMatch::OTHER;
    }
    pathWasGiven = pathGiven;
    outstanding.reset();
    return RequestMatch::ENDED;
}

void ImageGenerator::BeginLookup()
{
    MutexLock lock(requestMutex);
    lookup = Lookup::RUNNING;
}

bool ImageGenerator::AbortLookup()
{
    MutexLock lock(requestMutex);
    if (lookup != Lookup::RUNNING) {
        return false;
    }
    lookup = Lookup::ABORTED;
    return true;
}

bool ImageGenerator::EndLookup()
{
    MutexLock lock(requestMutex);
    return std::exchange(lookup, Lookup::NONE) == Lookup::ABORTED;
}

void ImageGenerator::OutputPath(const std::string& name, std::string& path)
{
    bool isOutstanding = false;
    {
        MutexLock lock(requestMutex);
        isOutstanding = outstanding.has_value() && *outstanding == name;
    }
    if (!isOutstanding) {
        KLOGE("[ImageGenerator] %s is not the asset in process, no output path", name.c_str());
        return;
    }
    // The name becomes part of a path in the photo directory; it must stay a file name there.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        KLOGE("[ImageGenerator] asset name %s is not a file name, no output path", name.c_str());
        return;
    }
    std::shared_ptr<DeferredGeneratorCB> cb = DeferredCB();
    if (cb && cb->generateAssetPath) {
        cb->generateAssetPath(name, path);
    }
    MutexLock lock(requestMutex);
    pathGiven = !path.empty() && outstanding.has_value() && *outstanding == name;
}

void ImageGenerator::ArmCommWait()
{
    std::shared_ptr<DeferredGeneratorCB> cb = DeferredCB();
    if (!cb || !cb->waitForVaskComm) {
        return;
    }
    {
        MutexLock lock(requestMutex);
        commWaitArmed = true;
    }
    // Asked on every attempt: the session keeps one wait at a time, and one that timed out (and
    // escaped the waiting photos) is followed by a new one for the next attempt that fails.
    cb->waitForVaskComm();
}

void ImageGenerator::ReleaseCommWait()
{
    std::shared_ptr<DeferredGeneratorCB> cb = DeferredCB();
    {
        MutexLock lock(requestMutex);
        if (!commWaitArmed) {
            return;
        }
        commWaitArmed = false;
    }
    if (cb && cb->notifyVaskComm) {
        cb->notifyVaskComm();
    }
}

bool ImageGenerator::ConnectService()
{
    // The session escapes the waiting assets unless the service is reached within its time-out.
    ArmCommWait();
    if (!client->GetService()) {
        return false;
    }
    if (!client->ConnectService()) {
        return false;
    }
    ReleaseCommWait();
    WriteState(VaskState::ONLINE);
    return true;
}

void ImageGenerator::ReleaseService()
{
    if (ReadState(true) == VaskState::OFFLINE) {
        KLOGE("VaskState is already offline");
        return;
    }
    client->ReleaseService();
    WriteState(VaskState::OFFLINE);
}

void ImageGenerator::LoadResource()
{
    VaskState state = ReadState(true);
    if (state == VaskState::OFFLINE) {
        (void)ConnectService();
        state = ReadState(false);
    }
    StartResource(state);
}

void ImageGenerator::StartResource(VaskState state)
{
    if ((state == VaskState::ONLINE || state == VaskState::PENDING) &&
        client->TriggerVaskProcess(VaskTask::TASK_START, "", kNoPriority) == VaskResult::SUCCESS) {
        WriteState(VaskState::ACTIVE);
        return;
    }
    ReleaseService();
}

void ImageGenerator::ReleaseResource()
{
    MutexLock lock(mutex);
    if (ReadState(true) == VaskState::OFFLINE) {
        KLOGE("VaskState is already offline");
        return;
    }
    if (client->TriggerVaskProcess(VaskTask::TASK_STOP, "", kNoPriority) == VaskResult::COMM_FAIL) {
        ReleaseService();
        return;
    }
    WriteState(VaskState::PENDING);
}

void ImageGenerator::ProcessAsset(const std::string& name, AssetPriority priority)
{
    HandOver(name);
    VaskState state = ReadState(true);
    if (state == VaskState::OFFLINE) {
        // Looked up outside the lock, which an abort (a deletion, on the host's thread) takes: the
        // lookup of an absent service lasts as long as the service stays away.
        BeginLookup();
        (void)ConnectService();
        state = ReadState(false);
    }
    MutexLock lock(mutex);
    if (EndLookup()) {
        // The abort has answered for this request.
        KLOGE("[ImageGenerator] %s aborted while the service was looked up, not sent", name.c_str());
        ReleaseService();
        return;
    }
    if (state == VaskState::ONLINE || state == VaskState::PENDING) {
        // Without a second lookup, which would hold the lock: a service gone since is a failed start.
        StartResource(ReadState(true));
    }
    state = ReadState(false);
    KLOGI("[Aware] current %s", ToString(state).c_str());
    if (state == VaskState::ACTIVE) {
        // Marked before sending: the answer may arrive before the request returns.
        BeginRequest(name);
        const VaskResult result = client->TriggerVaskProcess(VaskTask::TASK_PROCESS, name, priority);
        if (result == VaskResult::SUCCESS) {
            return;
        }
        const bool stillOutstanding = EndRequest();
        if (result == VaskResult::FAIL) {
            // The service refused the task and sends no answer for it: the session is woken now,
            // with a failed try, rather than at its time-out.
            if (stillOutstanding) {
                KLOGE("[ImageGenerator] %s refused by the vask service", name.c_str());
                Report(ProcessResult::VASK_FAIL);
            }
            return;
        }
        if (!stillOutstanding) {
            // The service's death was reported for this request while it was being sent.
            KLOGE("[ImageGenerator] %s already ended, comm fail not reported", name.c_str());
            ReleaseService();
            return;
        }
    }
    ReleaseService();
    Report(ProcessResult::VASK_COMM_FAIL);
}

bool ImageGenerator::Publish(const std::string& name, PublishState state)
{
    KLOGI("[ImageGenerator] param name::%s, %s", name.c_str(), ToString(state).c_str());
    std::shared_ptr<DeferredGeneratorCB> cb = DeferredCB();
    if (!cb) {
        KLOGE("[ImageGenerator] DeferredGeneratorCB is nullptr, %s not published", name.c_str());
        return false;
    }
    if (state == PublishState::PROCESSED) {
        std::string source;
        std::string destination;
        if (cb->generateAssetPaths) {
            cb->generateAssetPaths(name, source, destination);
        }
        if (!MovePrelo2VaskDir(source, destination)) {
            // The copy's own line says which call failed and why.
            KLOGE("jpg move from prelo to vask is failed: photo %s, %s to %s", name.c_str(), source.c_str(),
                  destination.c_str());
            return false;
        }
    }
    if (cb->publishImage) {
        cb->publishImage(name, state);
    }
    return true;
}

void ImageGenerator::EscapeAsset(const std::string& name)
{
    KLOGI("[ImageGenerator] param name::%s", name.c_str());
    HandOver(name);
    Report(Publish(name, PublishState::PROCESSED) ? ProcessResult::ESCAPE_SUCCESS : ProcessResult::ESCAPE_FAIL);
}

ProcessResult ImageGenerator::QuickEscape(const std::string& name, PublishState state)
{
    KLOGI("[ImageGenerator] param name::%s", name.c_str());
    return Publish(name, state) ? ProcessResult::ESCAPE_SUCCESS : ProcessResult::ESCAPE_FAIL;
}

void ImageGenerator::SkipAsset(bool cancelled)
{
    Report(cancelled ? ProcessResult::CANCEL_SKIP : ProcessResult::ERROR_SKIP);
}

void ImageGenerator::AbortProcess(bool report)
{
    bool aborted = false;
    {
        MutexLock lock(mutex);
        // Ended before the abort is sent, so an answer the abort provokes finds no request. A
        // request still looking the service up is ended too: it will not be sent.
        aborted = EndRequest() || AbortLookup();
        if (ReadState(true) != VaskState::OFFLINE) {
            (void)client->AbortVaskProcess();
        }
    }
    ReleaseService();
    if (!report) {
        return;
    }
    if (!aborted) {
        KLOGE("[ImageGenerator] no request in process, abort not reported");
        return;
    }
    Report(ProcessResult::VASK_ABORT);
}

void ImageGenerator::ClearTempFiles(const std::string& name)
{
    MutexLock lock(mutex);
    if (ReadState(true) == VaskState::OFFLINE) {
        return;
    }
    if (client->TriggerVaskProcess(VaskTask::TASK_DELETE, name, kNoPriority) == VaskResult::COMM_FAIL) {
        ReleaseService();
    }
}

void ImageGenerator::ClearTempFiles()
{
    if (ReadState(true) == VaskState::OFFLINE) {
        (void)ConnectService();
        if (ReadState(false) == VaskState::OFFLINE) {
            return;
        }
    }
    client->ClearVaskSerializeFile();
}

void ImageGenerator::ProviderDependencies() { KLOGI("ImageGenerator ProviderDependencies"); }

void ImageGenerator::HandleServiceDead()
{
    statusMgr->SetStatus(VaskState::OFFLINE);
    AssetMsg asset;
    if (!AssetInProcess(asset)) {
        KLOGE("[ServiceDead] assetMsg is nullptr, can't to handle");
        return;
    }
    KLOGI("[ServiceDead] %s", ToString(asset).c_str());
    if (asset.stage != AssetStage::PROCESS) {
        KLOGE("[ServiceDead] no need to handle");
        return;
    }
    if (!EndRequest()) {
        KLOGE("[ServiceDead] no request in process, nothing to handle");
        return;
    }
    Report(ProcessResult::VASK_SERVICE_DEAD);
}

void ImageGenerator::NotifyCBResult(ProcessResult result, const std::string& name)
{
    KLOGI("[ImageGenerator] param %s; name::%s", ToString(result).c_str(), name.c_str());
    std::string current;
    bool pictureArrived = false;
    switch (EndRequestFor(name, current, pictureArrived)) {
        case RequestMatch::NONE:
            KLOGE("[ImageGenerator] no request in process, %s dropped", ToString(result).c_str());
            return;
        case RequestMatch::OTHER:
            // A late answer to an earlier request, or one without a name: the request in process
            // is still waiting for its own.
            KLOGE("[ImageGenerator] notify name: %s not match assetMsg: %s", name.c_str(), current.c_str());
            return;
        case RequestMatch::ENDED: break;
    }
    AssetMsg asset;
    const bool inProcess = AssetInProcess(asset);
    if (result == ProcessResult::VASK_SUCCESS && inProcess && asset.name != name) {
        KLOGE("[ImageGenerator] notify name: %s not match assetMsg: %s", name.c_str(), asset.name.c_str());
        result = ProcessResult::VASK_FAIL;
    }
    if (result == ProcessResult::VASK_FAIL && pictureArrived && inProcess &&
        asset.quality == AssetQuality::HIGH_WITHOUT_ESCAPE) {
        // The service processed the asset but its picture could not be kept here (a full disk,
        // an unreadable buffer): the asset has no other picture, so it stays queued for a later
        // pass instead of being dropped.
        KLOGE("[ImageGenerator] %s could not be saved, kept for a later pass", name.c_str());
        result = ProcessResult::VASK_COMM_FAIL;
    }
    Report(result);
}

bool ImageGenerator::IsAssetCancel()
{
    AssetMsg asset;
    if (!AssetInProcess(asset)) {
        KLOGE("[ImageGenerator] check cancel state failed");
        return false;
    }
    return asset.isCancel;
}

}  // namespace KelvoraNative
