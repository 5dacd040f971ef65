#define LOG_TAG "Kelvora_Img_Gen"

#include "camera/ImageGenerator.h"

#include <utility>

#include "asset/AssetFileName.h"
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
    // The picture, if it was written, is the session's now: it publishes or removes it.
    outputs.erase(name);
    return RequestMatch::ENDED;
}

void ImageGenerator::BeginPreparing()
{
    MutexLock lock(requestMutex);
    preparing = Preparing::RUNNING;
}

bool ImageGenerator::AbortPreparing()
{
    MutexLock lock(requestMutex);
    if (preparing != Preparing::RUNNING) {
        return false;
    }
    preparing = Preparing::ABORTED;
    return true;
}

bool ImageGenerator::PreparingAborted()
{
    MutexLock lock(requestMutex);
    return preparing == Preparing::ABORTED;
}

bool ImageGenerator::EndPreparing()
{
    MutexLock lock(requestMutex);
    return std::exchange(preparing, Preparing::NONE) == Preparing::ABORTED;
}

bool ImageGenerator::BeginRequestUnlessAborted(const std::string& name)
{
    MutexLock lock(requestMutex);
    if (std::exchange(preparing, Preparing::NONE) == Preparing::ABORTED) {
        return false;
    }
    outstanding = name;
    pathGiven = false;
    return true;
}

void ImageGenerator::DropUnclaimedOutput(const std::string& name)
{
    std::string published;
    {
        MutexLock lock(requestMutex);
        auto given = outputs.find(name);
        if (given == outputs.end()) {
            return;
        }
        published = std::move(given->second);
        outputs.erase(given);
    }
    // The request was ended meanwhile (an abort, a time-out, the service's death): nobody publishes
    // this picture. A removal that fails leaves a hidden file, replaced by the photo's next try and
    // removed by the next start's sweep.
    if (!DropProcessedPicture(published, false)) {
        KLOGE("[ImageGenerator] photo %s: the processed picture of its ended request could not be removed",
              name.c_str());
    }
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
    std::string published;
    if (cb && cb->generateAssetPath) {
        cb->generateAssetPath(name, published);
    }
    // Written beside its published place under a hidden name: the session renames it when it
    // publishes the photo, so a request ended meanwhile leaves nothing the host is not told of.
    path = OutputPathOf(published);
    if (path.empty()) {
        return;
    }
    MutexLock lock(requestMutex);
    // Noted even when the request ended meanwhile: the listener writes the picture all the same.
    outputs[name] = published;
    pathGiven = outstanding.has_value() && *outstanding == name;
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
    // Until the request is sent, an abort (a deletion or the camera opened, on another thread)
    // answers for it at once and it is not sent: the lookup of an absent service and the start of
    // its resources may last long, and the abort waits for neither.
    BeginPreparing();
    VaskState state = ReadState(true);
    if (state == VaskState::OFFLINE) {
        // Looked up outside the lock, which an abort that finds the request sent takes.
        (void)ConnectService();
        state = ReadState(false);
    }
    MutexLock lock(mutex);
    if (PreparingAborted()) {
        (void)EndPreparing();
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
        if (!BeginRequestUnlessAborted(name)) {
            KLOGE("[ImageGenerator] %s aborted while the service's resources were started, not sent", name.c_str());
            ReleaseService();
            return;
        }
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
    if (EndPreparing()) {
        KLOGE("[ImageGenerator] %s aborted while the service's resources were started, not sent", name.c_str());
        return;
    }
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
    if (AbortPreparing()) {
        // Not sent yet, and now never sent: the request releases the service itself once the calls
        // it is in have returned, so the abort waits for none of them.
        KLOGE("[ImageGenerator] abort before the request was sent, it is not sent");
        if (report) {
            Report(ProcessResult::VASK_ABORT);
        }
        return;
    }
    bool aborted = false;
    {
        MutexLock lock(mutex);
        // Ended before the abort is sent, so an answer the abort provokes finds no request. A
        // request that began preparing meanwhile is ended too: it will not be sent.
        aborted = EndRequest() || AbortPreparing();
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
            DropUnclaimedOutput(name);
            return;
        case RequestMatch::OTHER:
            // A late answer to an earlier request, or one without a name: the request in process
            // is still waiting for its own.
            KLOGE("[ImageGenerator] notify name: %s not match assetMsg: %s", name.c_str(), current.c_str());
            DropUnclaimedOutput(name);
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
