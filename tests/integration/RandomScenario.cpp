// One seeded random scenario against the real status manager, asset store (on a real database
// file in a temporary root), session and decisions, with the post-processing and awareness services
// faked: a capture thread registers and delivers assets, a user thread changes behaviour,
// temperature and battery and opens and deletes photos, while the service answers at random. Then
// the user goes away and the service becomes reliable, and the run must end with every delivered,
// kept photo published once. Run as `random_scenario_test <seed>`: each seed in its own process, so
// a hang or a crash is that seed's failure.
#define LOG_TAG "Kelvora_EndToEnd"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Assembly.h"
#include "FakeServices.h"
#include "common/FsRoot.h"
#include "drx/DRXRecorder.h"
#include "support/TempRoot.h"

namespace kelvora_test {
namespace {

namespace fs = std::filesystem;

uint32_t g_seed = 1;

// What the capture side did with one asset.
struct Captured {
    std::string createTime;
    bool doublePublish = false;
    bool delivered = false;        // an unprocessed picture or a serialization notice was reported
    bool deleted = false;          // the user deleted it and the library answered success
    bool refused = false;          // a deletion was answered failure: the host keeps it
    size_t publishedAtDelete = 0;  // publications recorded at the first success answer (none may follow)
    std::string original;          // a double-publish asset's published original
    std::string processed;         // the published picture
};

// Names announced again, as a capture side may repeat a registration: the name of a photo the
// library is publishing, from within the host's publish call (which the round waits for, so it is
// the round that finished the photo), followed by its unprocessed picture once more; and at a
// restart, before the rebuild reads the table, the names of photos it had delivered. Each seed
// plays the first for a third of its names, and every even seed the second for all of them. Shared with the publish
// function handed to the library, so a late pool task never outlives it; it reaches the library only while attached.
class Reannouncer {
public:
    static bool Chosen(const std::string& name)
    {
        return std::hash<std::string>{}(name + std::to_string(g_seed)) % 3 == 0;
    }

    void Attach(Assembly* library)
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        library_ = library;
    }
    void Add(const std::string& path, const std::string& name, const Captured& captured)
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        byPath_[path] = {name, captured.createTime, captured.doublePublish};
    }
    void Published(const std::string& path)
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        auto it = byPath_.find(path);
        if (library_ == nullptr || it == byPath_.end() || !Chosen(it->second.name)) {
            return;
        }
        const Photo& photo = it->second;
        library_->Announce(photo.name, photo.createTime, photo.doublePublish);
        if (photo.doublePublish || !library_->Assets().IsAssetFinished(photo.name)) {
            return;
        }
        // The picture once more, where the asset manager says (nowhere for a photo done with it).
        std::string first, second;
        bool isDouble = false;
        library_->Assets().GenerateAssetPath(photo.name, first, second, isDouble);
        if (!first.empty()) {
            std::ofstream(first, std::ios::binary | std::ios::trunc) << "capture:" << photo.name;
        }
        library_->Assets().Update(photo.name, AssetQuality::LOW);
    }

private:
    struct Photo {
        std::string name;
        std::string createTime;
        bool doublePublish = false;
    };
    // Recursive: a call into the library may publish, which comes back here on the same thread.
    std::recursive_mutex mutex_;
    Assembly* library_ = nullptr;          // guarded by mutex_
    std::map<std::string, Photo> byPath_;  // guarded by mutex_
};

class Scenario {
public:
    explicit Scenario(uint32_t seed) : rng_(seed), serviceRng_(seed ^ 0x9e3779b9u) {}
    ~Scenario() { Stop(); }

    void Run();

private:
    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    void WriteConfig();
    // `restarted`: the capture side announces again, before the rebuild, the delivered photos of
    // the table that Reannouncer::Chosen picks.
    void Build(bool restarted = false);
    void Stop();
    void CaptureSide(uint32_t seed);
    void User(uint32_t seed);
    void CaptureAtTheEscape();
    void DeathsDuringProcessing(uint32_t seed);
    size_t ProcessRequests();
    bool CaptureReleased() { return journal_->Snapshot().Calls("ReleasePreloService") > 0; }
    // After a restart only IDLE counts: the assets a released capture side never delivered are
    // read back as broken and finished.
    bool WaitForIdle(bool restarted);
    bool Rested(const Journal::Entries& e, bool restarted);
    // The user deletes `name`; the answer decides what the check expects of it.
    void Delete(const std::string& name);
    // The user deletes up to `count` photos picked at random, whatever they are now (waiting, kept
    // with their rows, finished, published).
    void DeleteSome(int count);
    int32_t Undelivered();
    void Check();

    std::mt19937 rng_;
    std::mutex serviceMutex_;
    std::mt19937 serviceRng_;  // guarded by serviceMutex_
    bool reliable_ = false;    // guarded by serviceMutex_
    TempRoot root_{"kelvora-random"};
    std::shared_ptr<Journal> journal_ = std::make_shared<Journal>();
    std::shared_ptr<Reannouncer> again_ = std::make_shared<Reannouncer>();
    std::unique_ptr<Assembly> library_;
    std::mutex assetsMutex_;
    std::map<std::string, Captured> assets_;  // guarded by assetsMutex_
    std::atomic<bool> userDone_{false};
};

void Scenario::WriteConfig()
{
    TempRoot::MakeDeviceParents();
    fs::create_directories(PhotoDir());
    fs::create_directories(fs::path(ConfigFilePath()).parent_path());
    std::ifstream in(KELVORA_TEST_DATA_DIR "/config/example.json");
    std::stringstream text;
    text << in.rdbuf();
    std::string config = text.str();
    const std::string delays =
        R"("delay": {"process": 15, "dispatch": 3, "preloIdle": 10, "vaskComm": 3, "spin": 0.5})";
    const size_t at = config.find(delays);
    ASSERT_NE(at, std::string::npos);
    // Short waits, so that time-outs happen within one run.
    // Most seeds give up on a dead service after the shortest wait the section accepts (1 s), so
    // that quick escapes happen while the round is still running; every third seed waits 3 s.
    const std::string vaskComm = g_seed % 3 == 0 ? "3" : "1";
    config.replace(
        at, delays.size(),
        R"("delay": {"process": 1, "dispatch": 2, "preloIdle": 3, "vaskComm": )" + vaskComm + R"(, "spin": 0.01})");
    std::ofstream(ConfigFilePath()) << config;
}

void Scenario::Build(bool restarted)
{
    const auto announce = [this](Assembly& library) {
        std::lock_guard<std::mutex> lock(assetsMutex_);
        for (const AssetRow& row : ReadAssetRows(HostDataDir() + "/media_asset.db")) {
            auto it = assets_.find(row.name);
            if (!row.processed && row.quality != static_cast<int>(AssetQuality::EMPTY) && it != assets_.end() &&
                g_seed % 2 == 0) {
                library.Announce(row.name, it->second.createTime, it->second.doublePublish);
            }
        }
    };
    library_ = Assembly::Build(journal_, {}, restarted ? std::function<void(Assembly&)>(announce) : nullptr);
    ASSERT_NE(library_, nullptr);
    std::shared_ptr<Journal> journal = journal_;
    std::shared_ptr<Reannouncer> again = again_;
    library_->session->RegisterPublishImageCapability([journal, again](const std::string& path) {
        journal->Publish(path);
        again->Published(path);
    });
    again_->Attach(library_.get());
    library_->image->SetAnswers(
        [this] {
            using A = FakeImageGenerator::Answer;
            std::lock_guard<std::mutex> lock(serviceMutex_);
            if (reliable_) {
                return A::SUCCESS;
            }
            static const A answers[] = {A::SUCCESS,   A::SUCCESS, A::SUCCESS,   A::SLOW_SUCCESS, A::FAIL,
                                        A::COMM_FAIL, A::DEATH,   A::NO_ANSWER, A::LATE};
            return answers[std::uniform_int_distribution<size_t>(0, std::size(answers) - 1)(serviceRng_)];
        },
        std::chrono::milliseconds(50), std::chrono::milliseconds(1100),
        std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 2500)(rng_)));
    // Now and then the user opens the camera or deletes the photo while the service writes its
    // picture: the request ends before its answer, and the picture must not stay behind.
    library_->image->OnPictureWritten([this](const std::string& name) {
        int action = 0;
        {
            std::lock_guard<std::mutex> lock(serviceMutex_);
            if (reliable_) {
                return;
            }
            action = std::uniform_int_distribution<int>(0, 7)(serviceRng_);
        }
        if (action == 0) {
            library_->session->AwareStatus(UserBehaviorState::CAMERA_OPEN);
        } else if (action == 1) {
            Delete(name);
        }
    });
}

void Scenario::Stop()
{
    if (library_) {
        library_->image->OnPictureWritten(nullptr);
    }
    again_->Attach(nullptr);
    library_.reset();
}

void Scenario::CaptureSide(uint32_t seed)
{
    std::mt19937 rng(seed);
    auto pick = [&rng](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    int clock = 0;
    const int bursts = 2 + pick(5);
    for (int burst = 0; burst < bursts && !CaptureReleased(); ++burst) {
        library_->CaptureBusy();
        std::vector<std::string> names;
        const int count = 1 + pick(3);
        for (int i = 0; i < count; ++i) {
            const std::string name = "IMG_" + std::to_string(burst) + "_" + std::to_string(i);
            const bool doublePublish = pick(4) == 0;
            Captured captured;
            captured.createTime = "20240501120000" + std::to_string(100 + clock++);
            library_->Register(name, captured.createTime, doublePublish);
            captured.doublePublish = doublePublish;
            captured.processed = library_->PublishedFile(name);
            if (doublePublish) {
                std::string first, second;
                bool isDouble = false;
                library_->Assets().GenerateAssetPath(name, first, second, isDouble);
                captured.original = first;
                again_->Add(first, name, captured);
            }
            again_->Add(captured.processed, name, captured);
            std::lock_guard<std::mutex> lock(assetsMutex_);
            assets_[name] = captured;
            names.push_back(name);
        }
        for (const std::string& name : names) {
            // Unprocessed picture, serialization notice or both; a released capture side delivers
            // nothing more.
            if (CaptureReleased()) {
                break;
            }
            const int delivery = pick(7);
            bool delivered = false;
            if (delivery < 5) {
                bool doublePublish = false;
                {
                    std::lock_guard<std::mutex> lock(assetsMutex_);
                    doublePublish = assets_[name].doublePublish;
                }
                if (doublePublish) {
                    library_->DeliverDouble(name);
                } else {
                    std::string first, second;
                    bool isDouble = false;
                    library_->Assets().GenerateAssetPath(name, first, second, isDouble);
                    if (!first.empty()) {
                        std::ofstream(first, std::ios::binary | std::ios::trunc) << "capture:" << name;
                        library_->Assets().Update(name, AssetQuality::LOW);
                    }
                }
                delivered = true;
            }
            if (delivery >= 2) {
                library_->Assets().Update(name, AssetQuality::HIGH_WITHOUT_ESCAPE);
                delivered = true;
            }
            std::lock_guard<std::mutex> lock(assetsMutex_);
            assets_[name].delivered = delivered;
        }
        library_->CaptureIdle();
        for (int wait = pick(6); wait > 0; --wait) {
            journal_->WaitForNews(std::chrono::milliseconds(50));
        }
    }
}

// A photo captured as the escape releases the capture side: it is registered and its picture
// delivered before the release returns (the capture service holds its release until the picture is
// there), so the escape must publish it with the others.
void Scenario::CaptureAtTheEscape()
{
    Assembly* assembly = library_.get();
    auto once = std::make_shared<std::atomic<bool>>(false);
    assembly->OnCaptureRelease([this, assembly, once] {
        if (once->exchange(true)) {
            return;
        }
        const std::string name = "IMG_ESCAPE";
        assembly->Register(name, "20240501125959999");
        Captured captured;
        captured.processed = assembly->PublishedFile(name);
        captured.delivered = true;
        {
            std::lock_guard<std::mutex> lock(assetsMutex_);
            assets_[name] = captured;
        }
        assembly->Deliver(name, false);
    });
}

size_t Scenario::ProcessRequests()
{
    const Journal::Entries e = journal_->Snapshot();
    return static_cast<size_t>(std::count_if(
        e.calls.begin(), e.calls.end(), [](const std::string& call) { return call.rfind("ProcessAsset ", 0) == 0; }));
}

// The service dies while it has a request: at once or a little later, so the death notice lands
// before, during or after the service's answer and the session's clean-up of the asset.
void Scenario::DeathsDuringProcessing(uint32_t seed)
{
    std::mt19937 rng(seed);
    auto pick = [&rng](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    int deaths = 1 + pick(3);
    size_t seen = ProcessRequests();
    while (deaths > 0 && !userDone_) {
        journal_->WaitForNews(std::chrono::milliseconds(50));
        const size_t sent = ProcessRequests();
        if (sent == seen || pick(3) != 0) {
            seen = sent;
            continue;
        }
        seen = sent;
        if (pick(2) == 0) {
            journal_->WaitForNews(std::chrono::milliseconds(pick(60)));
        }
        library_->image->DeathNotice();
        --deaths;
    }
}

void Scenario::User(uint32_t seed)
{
    std::mt19937 rng(seed);
    auto pick = [&rng](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    const int actions = 30 + pick(50);
    for (int i = 0; i < actions; ++i) {
        DeferredSession& session = *library_->session;
        switch (pick(12)) {
            case 0:
                session.AwareStatus(pick(2) ? UserBehaviorState::CAMERA_OPEN : UserBehaviorState::CAMERA_CLOSE);
                break;
            case 1:
                session.AwareStatus(pick(2) ? UserBehaviorState::CAMERA_HAL_OPEN : UserBehaviorState::CAMERA_HAL_CLOSE);
                break;
            case 2: session.AwareStatus(pick(2) ? UserBehaviorState::LIGHT_ON : UserBehaviorState::LIGHT_OFF); break;
            case 3:
                session.AwareStatus(pick(2) ? UserBehaviorState::PHOTOS_OPEN : UserBehaviorState::PHOTOS_CLOSE);
                break;
            case 4:
                session.AwareStatus(pick(2) ? UserBehaviorState::WECHAT_ALBUM_OPEN
                                            : UserBehaviorState::WECHAT_ALBUM_CLOSE);
                break;
            case 5: session.AwareStatus(static_cast<ThermalLevel>(pick(4))); break;
            case 6: session.AwareBattery(pick(101)); break;
            case 7:
            case 8: {
                // The user opens one or two photos in the gallery.
                std::vector<std::string> names;
                {
                    std::lock_guard<std::mutex> lock(assetsMutex_);
                    for (const auto& [name, captured] : assets_) {
                        if (pick(3) == 0 && names.size() < 2) {
                            names.push_back(name);
                        }
                    }
                }
                if (!names.empty()) {
                    session.AssetDeferred(names, pick(2));
                }
                break;
            }
            case 9: {
                std::string name;
                {
                    std::lock_guard<std::mutex> lock(assetsMutex_);
                    if (!assets_.empty()) {
                        auto it = assets_.begin();
                        std::advance(it, pick(static_cast<int>(assets_.size())));
                        name = it->first;
                    }
                }
                if (!name.empty()) {
                    Delete(name);
                }
                break;
            }
            default: library_->UserAway(pick(2) == 0); break;
        }
        // Lets the session act between the user's actions: until it records something new, or a
        // short while.
        journal_->WaitForNews(std::chrono::milliseconds(pick(40)));
    }
}

bool Scenario::WaitForIdle(bool restarted)
{
    // A restart that read nothing back starts no round at all.
    if (restarted && library_->Queue().taskRemain == 0) {
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!Rested(journal_->Snapshot(), restarted)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        // The service is reliable now and says so, as a service that connects again does: a photo
        // kept at its rollback limit gets its try at once rather than after its delay.
        library_->session->NotifyVaskComm();
        journal_->WaitForNews(std::chrono::milliseconds(200));
    }
    return true;
}

bool Scenario::Rested(const Journal::Entries& e, bool restarted)
{
    // Idle, with nothing counted (Finish clears the count before it publishes IDLE). Assets whose
    // picture a released capture side will never deliver wait, counted, for a later start.
    const int32_t remain = library_->Queue().taskRemain;
    if (e.states.empty()) {
        return false;
    }
    if (e.states.back() == KelvoraState::IDLE && remain == 0) {
        return true;
    }
    return !restarted && e.Calls("ReleasePreloService") > 0 && e.states.back() == KelvoraState::STOP &&
           remain <= Undelivered();
}

void Scenario::Delete(const std::string& name)
{
    const std::vector<int32_t> answer = library_->session->CancelAssetProcess({name});
    const size_t published = journal_->Snapshot().published.size();
    std::lock_guard<std::mutex> lock(assetsMutex_);
    Captured& captured = assets_[name];
    if (answer == std::vector<int32_t>{1}) {
        if (!captured.deleted) {
            captured.publishedAtDelete = published;
        }
        captured.deleted = true;
    } else {
        captured.refused = true;
    }
}

void Scenario::DeleteSome(int count)
{
    std::vector<std::string> names;
    {
        std::lock_guard<std::mutex> lock(assetsMutex_);
        for (const auto& [name, captured] : assets_) {
            names.push_back(name);
        }
    }
    for (int i = 0; i < count && !names.empty(); ++i) {
        const size_t at = static_cast<size_t>(Pick(static_cast<int>(names.size())));
        Delete(names[at]);
        names.erase(names.begin() + static_cast<std::ptrdiff_t>(at));
    }
}

int32_t Scenario::Undelivered()
{
    std::lock_guard<std::mutex> lock(assetsMutex_);
    int32_t count = 0;
    for (const auto& [name, captured] : assets_) {
        count += captured.delivered ? 0 : 1;
    }
    return count;
}

void Scenario::Run()
{
    WriteConfig();
    Build();
    ASSERT_NE(library_, nullptr);

    const uint32_t captureSeed = rng_();
    const uint32_t userSeed = rng_();
    CaptureAtTheEscape();
    std::thread capture([this, captureSeed] { CaptureSide(captureSeed); });
    std::thread user([this, userSeed] {
        User(userSeed);
        userDone_ = true;
    });
    std::thread deaths([this] { DeathsDuringProcessing(g_seed * 7919u + 17u); });
    capture.join();
    user.join();
    deaths.join();
    // The capture side is done: an escape from now on finds nothing on its way.
    library_->OnCaptureRelease(nullptr);

    // The user goes away and the service becomes reliable.
    {
        std::lock_guard<std::mutex> lock(serviceMutex_);
        reliable_ = true;
    }
    library_->session->AwareStatus(UserBehaviorState::WECHAT_ALBUM_CLOSE);
    library_->session->AwareStatus(ThermalLevel::LEVEL_0);
    library_->UserAway();
    library_->image->HoldProcessing(false);
    if (!CaptureReleased()) {
        library_->CaptureIdle();
    }
    ASSERT_TRUE(WaitForIdle(false)) << "the session did not come to rest";
    // Photos deleted at rest: finished ones, and those kept with their rows for a later start.
    DeleteSome(Pick(3));

    // Assets kept for a later start (an asset still waiting for its picture, a photo whose row a
    // failed write kept) are handled after a restart on the same database.
    if (!ReadAssetRows(HostDataDir() + "/media_asset.db").empty()) {
        Stop();
        Build(true);
        ASSERT_NE(library_, nullptr);
        // Deleted after the restart, while its round starts.
        DeleteSome(Pick(3));
        library_->CaptureIdle();
        library_->UserAway();
        ASSERT_TRUE(WaitForIdle(true)) << "the restarted session did not come to rest";
        DeleteSome(Pick(2));
    }
    Check();
}

void Scenario::Check()
{
    const Journal::Entries e = journal_->Snapshot();
    std::set<std::string> known;
    std::lock_guard<std::mutex> lock(assetsMutex_);
    for (const auto& [name, captured] : assets_) {
        known.insert(captured.processed);
        if (!captured.original.empty()) {
            known.insert(captured.original);
        }
        const size_t processed = e.Published(captured.processed);
        if (captured.deleted) {
            EXPECT_LE(processed, 1u) << name << " (deleted) published twice";
            // The answer was success: nothing of it may reach the host afterwards, not even the
            // original of a double-publish photo deleted before its picture arrived.
            const std::string plain = PhotoDir() + name + ".jpg";
            for (size_t i = captured.publishedAtDelete; i < e.published.size(); ++i) {
                const std::string& path = e.published[i];
                EXPECT_TRUE(path != captured.processed && path != captured.original && path != plain)
                    << name << " published as " << path << " after its deletion was answered success";
            }
            continue;
        }
        if (!captured.delivered) {
            continue;
        }
        if (captured.doublePublish && processed == 0) {
            // Escaped at once: its original stands for it.
            EXPECT_GE(e.Published(captured.original), 1u) << name << " lost";
            EXPECT_TRUE(fs::exists(captured.original)) << name << ": original missing";
            continue;
        }
        EXPECT_EQ(processed, 1u) << name << " published " << processed << " times";
        EXPECT_TRUE(fs::exists(captured.processed)) << name << ": published file missing";
    }
    for (const std::string& path : e.published) {
        EXPECT_FALSE(path.empty()) << "an empty path was published";
        EXPECT_TRUE(known.count(path)) << "unknown picture published: " << path;
    }
    // Nothing stands in the photo directory that the host was not told of, and no file of the
    // library's (a capture file, a processed picture under its output name) is left there.
    const std::set<std::string> told(e.published.begin(), e.published.end());
    for (const auto& entry : fs::directory_iterator(PhotoDir())) {
        const std::string path = entry.path().string();
        EXPECT_TRUE(told.count(path)) << "picture in the photo directory the host was not told of: " << path;
    }
    EXPECT_EQ(library_->Queue().taskRemain, 0);
    for (const std::string type : {"common", "aigc"}) {
        EXPECT_TRUE(library_->Assets().IsQueueEmpty(type)) << type;
    }
    EXPECT_TRUE(ReadAssetRows(HostDataDir() + "/media_asset.db").empty()) << "rows left in the table";
}

TEST(RandomScenario, EveryDeliveredPhotoIsPublishedOnce)
{
    DRX::testing::InstallRecorder();
    RecordProperty("seed", static_cast<int>(g_seed));
    std::cerr << "seed " << g_seed << std::endl;
    Scenario(g_seed).Run();
}

}  // namespace
}  // namespace kelvora_test

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (argc > 1) {
        kelvora_test::g_seed = static_cast<uint32_t>(std::stoul(argv[1]));
    }
    return RUN_ALL_TESTS();
}
