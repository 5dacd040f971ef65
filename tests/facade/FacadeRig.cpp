/*
 * Builds the surroundings the library needs, drives it with host and camera reports, and checks
 * the outcome. The constructor writes the configuration and starts the services before Start
 * creates the library, whose publish callback fills the shared PublishLog from then on. Tests
 * report events, wait on that log or on the status manager, and finish with ExpectInvariant.
 * Reports and status reads need a Start that gave a session; the log and the services outlast
 * Stop, so paths add up over restarts.
 */
#include "FacadeRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "DiskChecks.h"
#include "common/FsRoot.h"
#include "kelvora_platform/testing/ServiceControl.h"
#include "sentio/testing/SentioTesting.h"

namespace kelvora_test {

using namespace KelvoraNative;
namespace control = kelvora::platform::testing;

void PublishLog::Add(const std::string& path)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        paths_.push_back(path);
    }
    changed_.notify_all();
}

std::vector<std::string> PublishLog::Paths() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return paths_;
}

bool PublishLog::WaitFor(size_t count) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is tested before the first sleep, so paths that arrived earlier count and a
    // `count` of 0 returns at once. The mutex is released while sleeping, which lets Add go on.
    return changed_.wait_for(lock, kBound, [&] { return paths_.size() >= count; });
}

nlohmann::json ExampleConfig()
{
    std::ifstream in(std::string(KELVORA_TEST_DATA_DIR) + "/config/example.json");
    return nlohmann::json::parse(in);
}

FacadeRig::FacadeRig(const nlohmann::json& config, KelvoraSim::SimFlavour flavour)
    : FacadeRig(config, flavour, Services{true, true})
{
}

FacadeRig::FacadeRig(const nlohmann::json& config, KelvoraSim::SimFlavour flavour, Services services)
{
    control::Reset();
    sentio::testing::Reset();
    // A declared service that is absent is given up quickly.
    control::SetServiceWaitBound(std::chrono::milliseconds(300));
    TempRoot::MakeDeviceParents();
    std::filesystem::create_directories(PhotoDir());
    std::filesystem::create_directories(std::filesystem::path(ConfigFilePath()).parent_path());
    {
        // The inner scope closes the stream, so the whole document is flushed to the file before
        // Init can read it.
        std::ofstream out(ConfigFilePath());
        out << config.dump(2);
    }
    if (services.capture) {
        capture = KelvoraSim::SimCaptureService::Start(flavour);
        EXPECT_NE(capture, nullptr);
    }
    if (services.vask) {
        vask = KelvoraSim::SimVaskService::Start(flavour);
        EXPECT_NE(vask, nullptr);
    }
    awareness = KelvoraSim::AwarenessService::Install();
}

FacadeRig::~FacadeRig()
{
    // The library goes first, while the services it talks to still exist. Binder work is drained
    // once after that and again after the services are dropped, so that no call is still running
    // when the process-wide registries are reset.
    Stop();
    EXPECT_TRUE(control::WaitBinderIdle());
    capture.reset();
    vask.reset();
    EXPECT_TRUE(control::WaitBinderIdle());
    control::Reset();
    sentio::testing::Reset();
    awareness.reset();
}

void FacadeRig::Start()
{
    if (!status) {
        status = std::make_shared<HostStatusMgr>();
    }
    std::shared_ptr<IStatusMgr> mgr = status;
    library = std::make_unique<KelvoraNativeCreator>(mgr);
    library->Init();
    sentio = library->GetAwareCapability();
    if (sentio) {
        // The callback holds its own reference to the log instead of the rig's `this`, so a
        // publication that comes late still has a live log to write to.
        std::shared_ptr<PublishLog> log = published;
        library->RegisterPublishCapability([log](std::string path) { log->Add(path); });
    }
}

void FacadeRig::Stop()
{
    sentio.reset();
    library.reset();
    // The host process ends with the library: the next start has a fresh status manager.
    status.reset();
}

bool FacadeRig::HasSession() { return sentio != nullptr; }

void FacadeRig::UserAway()
{
    // The camera closed: its pipeline reports idle (PreloStatus IDLE) before the host reports.
    if (capture) {
        capture->NotifyStatus(1);
    }
    for (UserBehaviorState state : {UserBehaviorState::CAMERA_CLOSE, UserBehaviorState::CAMERA_HAL_CLOSE,
                                    UserBehaviorState::PHOTOS_CLOSE, UserBehaviorState::LIGHT_OFF}) {
        sentio->AwareStatus(state);
    }
    sentio->AwareBattery(80);
}

void FacadeRig::CameraOpen()
{
    sentio->AwareStatus(UserBehaviorState::LIGHT_ON);
    sentio->AwareStatus(UserBehaviorState::CAMERA_OPEN);
}

bool FacadeRig::Capture(const std::string& name, bool doublePublish)
{
    KelvoraSim::CaptureAsset asset;
    asset.name = name;
    asset.doublePublish = doublePublish;
    // Without a capture service this gives false instead of dereferencing null, so a test's
    // assertion reports it.
    return capture && capture->Capture(asset);
}

QueueMsg FacadeRig::Queue()
{
    QueueMsg msg;
    status->GetStatus(msg);
    return msg;
}

bool FacadeRig::WaitUntil(const std::function<bool()>& condition)
{
    // The status manager notifies on the setter's thread; a watcher of the session's state, its
    // asset and the queue turns them into a condition the test can wait on. It stays registered
    // (the manager has no unregister) and only wakes this wait.
    struct Watch {
        std::mutex mutex;
        std::condition_variable changed;
    };
    // Shared with the listener, which stays registered after this call returns: a later
    // notification still finds a live mutex and condition variable.
    auto watch = std::make_shared<Watch>();
    auto listener = std::make_shared<StatusListener>();
    listener->onStatusChange = [watch](StatusKey) {
        {
            // The empty critical section prevents a lost wake-up. The waiter tests the condition
            // with this mutex held, so a change that comes between its test and its sleep has to
            // wait here until it sleeps, and the notification then reaches it.
            std::lock_guard<std::mutex> lock(watch->mutex);
        }
        watch->changed.notify_all();
    };
    for (StatusKey key : {StatusKey::KELVORA_STATE, StatusKey::QUEUE_MSG, StatusKey::ASSET_MSG}) {
        status->RegisterListener(key, listener);
    }
    std::unique_lock<std::mutex> lock(watch->mutex);
    // The condition is first tested after the listeners are registered, so a change made before
    // registration is seen by that test. It runs with the watch's mutex held.
    return watch->changed.wait_for(lock, kBound, condition);
}

bool FacadeRig::WaitIdle()
{
    auto idle = [this] {
        // Starting from BUSY means that idle has to come from the status manager and is not
        // assumed.
        KelvoraState state = KelvoraState::BUSY;
        status->GetStatus(state);
        return state == KelvoraState::IDLE && Queue().taskRemain == 0;
    };
    // Idle is tested again after the binder calls drain, because one of them may have queued a
    // photo or started a round since the first test. Each of the two waits has its own kBound, so
    // the total can reach twice that.
    return WaitUntil(idle) && control::WaitBinderIdle(kBound) && idle();
}

void FacadeRig::ExpectInvariant(const Expected& expected)
{
    const std::vector<std::string> paths = published->Paths();
    auto publishedOf = [&](const std::string& name) {
        std::vector<std::string> files;
        for (const std::string& path : paths) {
            // For the name IMG_1, IMG_1.jpg and IMG_1_x.jpg have '.' and '_' at index 5 and match,
            // while IMG_10.jpg has '0' there and is left out.
            const std::string file = std::filesystem::path(path).filename().string();
            // "<name>.jpg" or "<name>_<suffix>.jpg", never a longer name that starts alike.
            if (file.rfind(name, 0) == 0 && (file[name.size()] == '.' || file[name.size()] == '_')) {
                files.push_back(file);
                EXPECT_TRUE(IsCompleteJpeg(path)) << path;
            }
        }
        return files;
    };
    auto contains = [](const std::vector<std::string>& names, const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    for (const std::string& name : expected.captured) {
        const std::vector<std::string> files = publishedOf(name);
        // Deletion is tested first, so a double-publish photo that was also deleted must have no
        // file at all.
        if (contains(expected.deleted, name)) {
            EXPECT_TRUE(files.empty()) << name << " was deleted but published";
        } else if (contains(expected.doubles, name)) {
            EXPECT_EQ(files.size(), 2u) << name;
            // Two publications of the same file name would pass the count above; the set shrinks
            // to 1 and catches them.
            EXPECT_EQ(std::set<std::string>(files.begin(), files.end()).size(), files.size()) << name;
        } else {
            EXPECT_EQ(files.size(), 1u) << name << " published " << files.size() << " times";
        }
    }
    // An unreadable database gives -1 and fails here too, while a database file that was never
    // created counts as 0.
    EXPECT_EQ(RowsLeft(HostDataDir() + "/media_asset.db"), 0);
    KelvoraState state = KelvoraState::BUSY;
    status->GetStatus(state);
    EXPECT_EQ(state, KelvoraState::IDLE);
}

}  // namespace kelvora_test
