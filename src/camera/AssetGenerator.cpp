#define LOG_TAG "Kelvora_Asset_Gen"

#include "camera/AssetGenerator.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "asset/QuickEscapeQueue.h"
#include "base/Log.h"
#include "camera/PreloAssetReport.h"
#include "concurrency/CallGate.h"

namespace KelvoraNative {

// The state of the reconnection: its collaborators, whether a death notice is still to be
// reported, and whether the capture side is recovering from one until an attempt connects.
struct AssetGenerator::Recovery {
    Recovery(std::shared_ptr<IPreloClient> client, std::shared_ptr<IStatusMgr> statusMgr,
             std::shared_ptr<IAssetMgr> assetMgr, std::shared_ptr<CallGate> generatorGate, AssetGenerator* generator)
        : client(std::move(client)),
          statusMgr(std::move(statusMgr)),
          assetMgr(std::move(assetMgr)),
          generatorGate(std::move(generatorGate)),
          generator(generator)
    {
    }

    std::shared_ptr<IPreloClient> client;
    std::shared_ptr<IStatusMgr> statusMgr;
    std::shared_ptr<IAssetMgr> assetMgr;
    // The generator's gate and the generator, valid while that gate is open.
    std::shared_ptr<CallGate> generatorGate;
    AssetGenerator* const generator;
    // The reconnection's own gate; attempts never outlive what they hold, so it is never closed.
    std::shared_ptr<CallGate> gate = std::make_shared<CallGate>();
    std::atomic<bool> died{false};
    std::atomic<bool> recovering{false};

    // Attempt `attempt` (on a pool worker, one at a time); true once connected or once the
    // generator is gone. After a death the capture side is reported dead first, and the queues are
    // assembled again and the camera reported closed and idle after the first attempt and once
    // connected.
    bool Attempt(int32_t attempt)
    {
        // A long absence is written every 10 s, not at every attempt.
        constexpr int32_t kAttemptsPerLine = 20;
        if (!generatorGate->IsOpen()) {
            KLOGI_PLAIN("reConnect prelo service dropped, AssetGenerator is destroyed");
            return true;
        }
        if (died.exchange(false)) {
            statusMgr->SetStatus(PreloState::SERVICE_DEAD);
            recovering = true;
        }
        const bool connected = client && client->ConnectService();
        if (attempt == 0 || connected) {
            KLOGE_PLAIN("reConnect prelo service %s", connected ? "sucesss" : "failed");
        } else if (attempt % kAttemptsPerLine == 0) {
            KLOGE_PLAIN("reConnect prelo service failed, %d attempts so far", attempt + 1);
        }
        if (recovering && (attempt == 0 || connected)) {
            assetMgr->Assemble();
            statusMgr->SetStatus(UserBehaviorState::CAMERA_HAL_CLOSE);
            statusMgr->SetStatus(UserBehaviorState::CAMERA_CLOSE);
            statusMgr->SetStatus(PreloState::IDLE);
        }
        if (connected) {
            recovering = false;
            generatorGate->Run([this] { generator->Reattached(); });
        }
        return connected;
    }
};

AssetGenerator::AssetGenerator(const std::shared_ptr<IPreloClient>& client,
                               const std::shared_ptr<IStatusMgr>& statusMgr, const std::shared_ptr<IAssetMgr>& assetMgr)
    : client(client),
      statusMgr(statusMgr),
      assetMgr(assetMgr),
      gate(std::make_shared<CallGate>()),
      record(std::make_shared<AssetGeneratorCB>()),
      unsaved(
          [assetMgr](const std::string& name) {
              return assetMgr->IsAssetExist(name) && !assetMgr->IsAssetCancelled(name);
          },
          [this](const UnsavedPictures::Picture& picture) {
              ReportCaptureWritten(LOG_TAG, *record, picture.name, picture.first, picture.second, picture.isDouble);
          }),
      recovery(std::make_shared<Recovery>(client, statusMgr, assetMgr, gate, this)),
      reconnector(recovery->gate, [state = recovery](int32_t attempt) { return state->Attempt(attempt); })
{
    const std::shared_ptr<AssetGeneratorCB>& cb = record;
    std::shared_ptr<CallGate> in = gate;
    AssetGenerator* g = this;
    cb->handleServiceDead = [in, g] { in->Run([g] { g->HandleServiceDead(); }); };
    cb->onPreloStateChange = [in, g](const PreloState& state) {
        in->Run([g, &state] { g->OnPreloStateChange(state); });
    };
    cb->onAssetRegister = [in, g](AssetMsg& msg) { in->Run([g, &msg] { g->OnAssetRegister(msg); }); };
    cb->generateAssetPath = [in, g](const std::string& name, std::string& first, std::string& second, bool& isDouble) {
        const bool called = in->Run([&] {
            // A picture that overtakes its own registration on another binder thread waits for it.
            MutexLock lock(g->registerMutex);
            g->assetMgr->GenerateAssetPath(name, first, second, isDouble);
            if (isDouble && !first.empty() && g->assetMgr->IsAssetCancelled(name)) {
                // Deleted, and answered so, before its picture arrived: its original is never
                // published, so it is not written into the photo directory either.
                KLOGE_PLAIN("photo %s was deleted before its picture arrived, its original is not written",
                            name.c_str());
                first.clear();
                second.clear();
            }
        });
        if (!called) {
            first.clear();
            second.clear();
            isDouble = false;
        }
    };
    cb->onAssetQuickPublish = [in, g](const std::string& name) {
        in->Run([g, &name] { g->OnAssetQuickPublish(name); });
    };
    cb->keepUnsavedCapture = [in, g](const std::string& name, const std::string& first, const std::string& second,
                                     bool isDouble, std::vector<uint8_t>& jpeg) {
        bool kept = false;
        in->Run([&] { kept = g->KeepUnsavedCapture(name, first, second, isDouble, jpeg); });
        return kept;
    };
    cb->onCaptureWritten = [in, g] { in->Run([g] { g->unsaved.StorageWorks(); }); };
    if (client) {
        client->RegisterListener(cb);
    } else {
        KLOGE_PLAIN("[AssetGenerator] IPreloClient is nullptr");
    }
    KLOGD_PLAIN("[Create] AssetGenerator Create: %p", this);
}

AssetGenerator::~AssetGenerator()
{
    // The pictures still kept are written now if storage allows, and reported while the gate lets
    // the record reach this generator.
    unsaved.Close();
    gate->Close();
    KLOGI_PLAIN("[Create] AssetGenerator Destory: %p", this);
}

bool AssetGenerator::ConnectService()
{
    if (!client) {
        KLOGE_PLAIN("[AssetGenerator] IPreloClient is nullptr");
        return false;
    }
    if (!client->ConnectService()) {
        return false;
    }
    Reattached();
    return true;
}

void AssetGenerator::ConnectWhenThere()
{
    KLOGE_PLAIN("[AssetGenerator] prelo service not connected, tried again every %llu ms",
                static_cast<unsigned long long>(Reconnector::kRetryMs));
    (void)reconnector.Start();
}

void AssetGenerator::ReleaseService()
{
    MutexLock lock(registerMutex);
    // A registration accepted before has its pictures on the way: once released, the capture side
    // can no longer deliver them, and the photo would wait for ever without one. A registration
    // that comes while the release waits may spend the whole wait inside its row write (another
    // connection holding the database's lock), holding registerMutex: each stored registration
    // gets the full wait for its picture from the moment it was stored.
    const auto begun = std::chrono::steady_clock::now();
    if (!awaitingPicture.empty()) {
        KLOGI_PLAIN("[AssetGenerator] release waits for the picture of %zu registered assets", awaitingPicture.size());
    }
    while (!awaitingPicture.empty()) {
        const auto deadline = std::max(begun, lastStored) + pictureWait;
        if (pictureArrived.wait_until(lock.Unique(), deadline, [this] {
                registerMutex.AssertHeld();  // the wait calls the predicate with the lock held
                return awaitingPicture.empty();
            })) {
            break;
        }
        if (std::max(begun, lastStored) + pictureWait <= deadline) {
            KLOGE_PLAIN("[AssetGenerator] %zu registered assets still without a picture, capture service released",
                        awaitingPicture.size());
            break;
        }
    }
    released = true;
    if (client) {
        client->ReleaseService();
    }
}

void AssetGenerator::SetPictureWaitForTesting(std::chrono::milliseconds wait)
{
    MutexLock lock(registerMutex);
    pictureWait = wait;
}

void AssetGenerator::Reattached()
{
    MutexLock lock(registerMutex);
    released = false;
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
    recovery->died = true;
    (void)reconnector.Start();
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
        MutexLock lock(registerMutex);
        if (awaitingPicture.erase(msg.name) != 0) {
            pictureArrived.notify_all();
        }
        return;
    }
    const std::string name = msg.name;
    bool queued = false;
    {
        MutexLock lock(registerMutex);
        if (released) {
            // Its picture could no longer reach the library: the capture side keeps the photo.
            KLOGE_PLAIN("asset %s registered after the capture service was released, refused", name.c_str());
            return;
        }
        if (assetMgr->IsAssetExist(name)) {
            KLOGE_PLAIN("asset %s is registered already, repeated registration ignored", name.c_str());
            return;
        }
        // The asset manager logs a refusal; only an asset this call stored is counted (the rebuild
        // may have stored and counted the same photo's row since the look-up above).
        queued = assetMgr->Enqueue(QueueType::DEFERRED, std::move(msg), true);
        if (queued) {
            awaitingPicture.insert(name);
            lastStored = std::chrono::steady_clock::now();
        }
    }
    if (queued) {
        statusMgr->SetStatus(QueueState::ADD_QUEUE_TASK);
    }
}

void AssetGenerator::OnAssetQuickPublish(const std::string& name)
{
    assetMgr->Enqueue(QueueType::QUICK, QuickEscapeRequest(name, true), false);
}

bool AssetGenerator::KeepUnsavedCapture(const std::string& name, const std::string& first, const std::string& second,
                                        bool isDouble, std::vector<uint8_t>& jpeg)
{
    UnsavedPictures::Picture picture{name, first, second, isDouble, std::move(jpeg)};
    if (unsaved.Keep(picture)) {
        return true;
    }
    jpeg = std::move(picture.jpeg);
    return false;
}

size_t AssetGenerator::UnsavedCount() const { return unsaved.Count(); }

UserBehaviorState AssetGenerator::ConvertPrelo2UserBehavior(PreloState state)
{
    switch (state) {
        case PreloState::HAL_OPEN: return UserBehaviorState::CAMERA_HAL_OPEN;
        case PreloState::HAL_CLOSE: return UserBehaviorState::CAMERA_HAL_CLOSE;
        default: return UserBehaviorState::INVALID;
    }
}

}  // namespace KelvoraNative
