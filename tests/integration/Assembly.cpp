// Builds the library around fake services for tests and lets a test play the host and the capture
// side. Init wires the status manager, queue, generators and session in a fixed order, then
// rebuilds the queues and registers the publish function. After that a test announces or registers
// a photo, delivers its picture as a file plus a quality update, and sends user states to the
// session. Session states, events and published paths go to the shared journal, where the test can
// check them.
#define LOG_TAG "Kelvora_EndToEnd"

#include "Assembly.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "LibraryDump.h"
#include "asset/CommonUtils.h"
#include "common/FsRoot.h"
#include "config/ConfigValidator.h"
#include "config/Json.h"

namespace kelvora_test {

Assembly::Assembly(const std::shared_ptr<Journal>& journal) : journal_(journal) {}

// Returns null after recording a test failure when any step of Init fails, so callers must check
// the result before using it. The half-built assembly is destroyed on that path.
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
    // The host's side: its status manager, with the library's listener registered (by the wiring)
    // for the keys the library decides on, and the test's own watcher of the session's state and
    // events.
    status = std::make_shared<HookedStatusMgr>(std::move(beforeState));
    wiring_ = std::make_unique<LibraryWiring>(status, std::make_shared<LibraryDump>(status));
    watcher_ = std::make_shared<StatusListener>();
    // A raw pointer, so that the watcher, which this object holds until after the destructor body,
    // does not keep the status manager alive past status.reset().
    HostStatusMgr* observed = status.get();  // the only caller of the watcher
    std::shared_ptr<Journal> journal = journal_;
    // The key carries no value, so the current one is read back, with the GetStatus overload
    // chosen by the variable's type. Any key other than KELVORA_STATE is journaled as an event, so
    // registering the watcher for a further key needs a branch of its own.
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
    if (!valid || !wiring_->CreateQueue(config, std::move(types))) {
        return false;
    }
    // The services' sides: the post-processing and awareness services are fakes, the capture
    // service is played through the fake client under the library's asset generator.
    image = std::make_shared<FakeImageGenerator>(status, journal_);
    // Kept as a member besides being handed to the asset generator, because the delivery methods
    // and the release hook reach the capture side through it.
    capture_ = std::make_shared<FakeCaptureClient>(journal_);
    LibraryWiring::Generators generators;
    generators.image = image;
    generators.advise = std::make_shared<FakeAdviseGenerator>(journal_);
    generators.asset = std::make_unique<AssetGenerator>(capture_, status, wiring_->Assets());
    wiring_->UseGenerators(std::move(generators));
    if (!wiring_->CreateDeferredSession(config)) {
        return false;
    }
    session = wiring_->Session();
    wiring_->ConnectServices();
    if (beforeRebuild) {
        // Runs with the session set and the services connected, but before the queues are rebuilt
        // and before the publish function is registered. A test can use it to prepare what the
        // rebuild will meet.
        beforeRebuild(*this);
    }
    wiring_->RebuildQueues();

    // The host registers its publish function once the library is up.
    session->RegisterPublishImageCapability([journal](const std::string& path) { journal->Publish(path); });
    return true;
}

// Also runs after a failed Init, when the capture client may not exist yet. The session and wiring
// are let go before the status manager they were set up with; each reset of a shared pointer drops
// just this object's share.
Assembly::~Assembly()
{
    // The teardown releases the capture side once more; no test hook runs in it.
    if (capture_) {
        capture_->OnRelease(nullptr);
    }
    image.reset();
    session.reset();
    wiring_.reset();
    status.reset();
}

void Assembly::OnCaptureRelease(std::function<void()> hook) { capture_->OnRelease(std::move(hook)); }

void Assembly::CaptureBusy() { status->SetStatus(PreloState::BUSY); }

void Assembly::CaptureIdle()
{
    // Called before IDLE is set, so that whatever reacts to the status change comes after the
    // assembling.
    wiring_->Assets()->Assemble();
    status->SetStatus(PreloState::IDLE);
}

// Enqueues without looking for an existing asset of that name and reports nothing back. Unlike
// Announce, it sets the GENERATIVE stage. The quality starts as EMPTY because no picture has
// arrived; the delivery methods raise it.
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
    wiring_->Assets()->Enqueue(QueueType::DEFERRED, std::move(msg), true);
    status->SetStatus(QueueState::ADD_QUEUE_TASK);
}

// False means that no task was signalled: the name was already known, or the asset was not there
// after the enqueue. Announcing the same name twice thus gives true, then false while the first is
// still known.
bool Assembly::Announce(const std::string& name, const std::string& createTime, bool doublePublish)
{
    if (wiring_->Assets()->IsAssetExist(name)) {
        return false;
    }
    AssetMsg msg;
    msg.name = name;
    msg.createTime = createTime;
    msg.isDoublePublish = doublePublish;
    msg.type = AssetType::COMMON;
    msg.quality = AssetQuality::EMPTY;
    msg.priority = AssetPriority::REGULAR_SPEED;
    wiring_->Assets()->Enqueue(QueueType::DEFERRED, std::move(msg), true);
    // Looked up again because the enqueue's outcome is not otherwise seen here; the queue is told
    // of a task only when there is one.
    if (!wiring_->Assets()->IsAssetExist(name)) {
        return false;
    }
    status->SetStatus(QueueState::ADD_QUEUE_TASK);
    return true;
}

// For a double-publish photo the picture goes to the second path, otherwise to the first. The
// fatal checks return early, so a photo without a path or a good write never has its quality
// raised.
void Assembly::Deliver(const std::string& name, bool serialized)
{
    std::string first;
    std::string second;
    bool isDouble = false;
    wiring_->Assets()->GenerateAssetPath(name, first, second, isDouble);
    const std::string& capture = isDouble ? second : first;
    ASSERT_FALSE(capture.empty()) << name;
    {
        std::ofstream out(capture, std::ios::binary | std::ios::trunc);
        out << "capture:" << name;
        ASSERT_TRUE(out.good()) << capture;
    }
    // Comes after the block above has closed the file, so the whole picture is on disk when the
    // quality says that it arrived.
    wiring_->Assets()->Update(name, AssetQuality::LOW);
    if (serialized) {
        wiring_->Assets()->Update(name, AssetQuality::HIGH_WITHOUT_ESCAPE);
    }
}

// Writes the picture to the first path and, for a double-publish photo, copies it to the second
// and reports the quick publish. Unlike Deliver, it returns quietly for an unknown name.
void Assembly::DeliverDouble(const std::string& name)
{
    std::string first;
    std::string second;
    bool isDouble = false;
    wiring_->Assets()->GenerateAssetPath(name, first, second, isDouble);
    if (first.empty()) {
        return;  // not known (any more)
    }
    if (isDouble && wiring_->Assets()->IsAssetCancelled(name)) {
        // As the capture side does: a photo deleted before its picture arrived gets no original.
        wiring_->Assets()->Update(name, AssetQuality::LOW);
        return;
    }
    {
        std::ofstream out(first, std::ios::binary | std::ios::trunc);
        out << "capture:" << name;
    }
    // The copy reads the file just written, so the stream must be closed by now. If the copy
    // fails, no quick publish is reported, but the quality is still raised below.
    if (isDouble && CopyFile(first, second)) {
        capture_->Record()->onAssetQuickPublish(name);
    }
    wiring_->Assets()->Update(name, AssetQuality::LOW);
}

// Without reportBattery no level is sent, and the session goes on with whatever battery state it
// had.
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

std::string Assembly::CaptureFile(const std::string& name) { return wiring_->Assets()->GetAssetPath(name); }

// The path is empty if the library fills in none for the name.
std::string Assembly::PublishedFile(const std::string& name)
{
    std::string path;
    wiring_->Assets()->GenerateAssetPath(name, path);
    return path;
}

// A copy of the queue state at this moment; a test waiting for a change must call it again.
QueueMsg Assembly::Queue()
{
    QueueMsg msg;
    status->GetStatus(msg);
    return msg;
}

}  // namespace kelvora_test
