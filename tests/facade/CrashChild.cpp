// One life of a host process for the crash test: starts the library on the simulated services
// under the device's ROOT and plays the phone's day that PLAN seeds: new photos, the camera opened
// while a photo is at the post-processing service, photos opened in the gallery and deleted, hot
// and low-battery phases, deaths and revivals of the capture, post-processing and awareness
// services, and another connection holding the database's write lock for a while, each step at a
// random moment of the library's work. With KELVORA_CRASH_SITUATIONS=1 in the environment a life
// may also start with the post-processing service declared but not running (it comes at a later
// step, or when the life settles) or with the database's lock held by another connection, and may
// take that lock at a step (released at a later step, or when the life settles); without it the
// lives play as they did before these situations existed. It then ends every phase, lets the
// user leave the camera and waits until the library is idle with nothing queued. PLAN 0 is a quiet
// life that only finishes what is left. A deletion the last life asked for but saw no answer to is
// asked again first. With KILL_AT > 0 the process kills itself with SIGKILL when the library writes
// its KILL_AT-th log line, which puts the crash at a random point of the library's own work (any
// thread). The host keeps its journal in HOST/journal (CrashJournal.h), the number of log lines
// of each finished life in HOST/lines and a line in HOST/situations for each life that started
// without the post-processing service ("absent-vask RUN") and each hold of the lock ("locked RUN"),
// outside the device's root. The crash test prepares ROOT
// (the device's directories and the library's configuration) before the first life; the
// fault-injection layer linked in does nothing unless the crash test's environment asks for it.
//
//   facade_crash_child ROOT HOST RUN KILL_AT PLAN
//
// Exit code 0 when the library went idle, 3 when it did not within the bound, 4 when it went idle
// but never registered with a capture service that came back, 2 on bad use.
#include <android/log.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "AwarenessService.h"
#include "CrashJournal.h"
#include "HostStatusMgr.h"
#include "kelvora/KelvoraNativeCreator.h"
#include "sim/SimCaptureService.h"
#include "sim/SimVaskService.h"

namespace {

std::atomic<long> gLines{0};
long gKillAt = 0;
bool gPrint = false;

// A host thread waiting for the library to write more lines, or a line containing a text.
std::mutex gLineMutex;
std::condition_variable gLineWritten;
std::atomic<long> gLineTarget{LONG_MAX};
std::atomic<bool> gTextWanted{false};
std::string gText;      // guarded by gLineMutex
std::string gTextLine;  // the first line seen containing gText; guarded by gLineMutex

// The host's journal, for the lines below, while a life's library runs.
std::atomic<const kelvora_test::CrashJournal*> gJournal{nullptr};

// The library says in its log when it keeps a delivered picture in memory because its file cannot
// be written ("photo [NAME]: picture kept in memory ...", not durable) and when it has written one
// ("photo [NAME]: kept picture written to ..."); the host journals both, as a host that reads the
// log would learn which acknowledged photos a death of its process may take.
void JournalKeptPicture(const char* text)
{
    static constexpr char kKept[] = "]: picture kept in memory";
    static constexpr char kWritten[] = "]: kept picture written to ";
    static constexpr char kPhoto[] = "photo [";
    const char* kept = strstr(text, kKept);
    const char* end = kept != nullptr ? kept : strstr(text, kWritten);
    const char* start = end != nullptr ? strstr(text, kPhoto) : nullptr;
    const kelvora_test::CrashJournal* journal = gJournal.load();
    if (journal == nullptr || start == nullptr || start > end) {
        return;
    }
    const std::string name(start + strlen(kPhoto), end);
    if (kept != nullptr) {
        journal->Unsaved(name);
    } else {
        journal->Saved(name);
    }
}

}  // namespace

// The library's log lines end here (the executable's definition wins over liblog's).
extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...)
{
    char text[512];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    // Before the line counts (and may be the one that kills): the journal must know of it.
    JournalKeptPicture(text);
    const long line = ++gLines;
    if (gKillAt > 0 && line == gKillAt) {
        kill(getpid(), SIGKILL);
    }
    if (line >= gLineTarget.load()) {
        {
            std::lock_guard<std::mutex> lock(gLineMutex);
        }
        gLineWritten.notify_all();
    }
    if (gTextWanted.load()) {
        std::lock_guard<std::mutex> lock(gLineMutex);
        if (!gText.empty() && gTextLine.empty() && strstr(text, gText.c_str()) != nullptr) {
            gTextLine = text;
            gLineWritten.notify_all();
        }
    }
    if (gPrint) {
        // One write per line, so that the lines of the library's threads never mix.
        char text[2048];
        const size_t head = std::min(
            sizeof(text) - 2,
            static_cast<size_t>(std::max(0, snprintf(text, sizeof(text), "%d %.64s: ", prio, tag ? tag : ""))));
        va_list args;
        va_start(args, fmt);
        const int body = vsnprintf(text + head, sizeof(text) - head - 1, fmt, args);
        va_end(args);
        const size_t length = std::min(sizeof(text) - 2, head + static_cast<size_t>(std::max(body, 0)));
        text[length] = '\n';
        fwrite(text, 1, length + 1, stderr);
    }
    return 1;
}

namespace {

namespace fs = std::filesystem;
using namespace KelvoraNative;
using kelvora_test::PhotoHistory;
using KelvoraSim::SimFlavour;

constexpr std::chrono::seconds kIdleBound{60};
constexpr std::chrono::milliseconds kMomentBound{250};
constexpr std::chrono::milliseconds kTaskBound{1000};
constexpr std::chrono::seconds kListenerBound{5};

// Waits until the library wrote `lines` more lines, or kMomentBound passed.
void WaitForLines(long lines)
{
    std::unique_lock<std::mutex> lock(gLineMutex);
    const long target = gLines.load() + lines;
    gLineTarget.store(target);
    gLineWritten.wait_for(lock, kMomentBound, [target] { return gLines.load() >= target; });
    gLineTarget.store(LONG_MAX);
}

// Waits until the library writes a line containing `text`, or `bound` passed; returns the line
// (empty when none came).
std::string WaitForText(const std::string& text, std::chrono::milliseconds bound)
{
    std::unique_lock<std::mutex> lock(gLineMutex);
    gText = text;
    gTextLine.clear();
    gTextWanted.store(true);
    gLineWritten.wait_for(lock, bound, [] { return !gTextLine.empty(); });
    gTextWanted.store(false);
    gText.clear();
    return std::exchange(gTextLine, std::string());
}

// The client's line for a process task it sent: "... VaskTask[TASK_PROCESS]; name::NAME; ...".
constexpr char kProcessTaskSent[] = "VaskTask[TASK_PROCESS]; name::";

// The photo that such a line names (empty for any other line).
std::string ProcessedName(const std::string& line)
{
    const size_t at = line.find(kProcessTaskSent);
    if (at == std::string::npos) {
        return std::string();
    }
    const size_t start = at + strlen(kProcessTaskSent);
    return line.substr(start, line.find(';', start) - start);
}

// Another process's connection to the library's database, holding its write lock while Held.
class LockHolder {
public:
    ~LockHolder() { Release(); }

    bool Held() const { return db_ != nullptr; }
    // Takes the write lock (waiting for a running write of the library); false when it could not.
    bool Take(const fs::path& database, bool exclusive)
    {
        if (Held() || sqlite3_open_v2(database.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            sqlite3_close(db_);
            db_ = nullptr;
            return false;
        }
        sqlite3_busy_timeout(db_, 5000);
        if (sqlite3_exec(db_, exclusive ? "BEGIN EXCLUSIVE;" : "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr) !=
            SQLITE_OK) {
            Release();
            return false;
        }
        return true;
    }
    void Release()
    {
        if (db_ != nullptr) {
            sqlite3_exec(db_, "COMMIT;", nullptr, nullptr, nullptr);
            sqlite3_close(db_);
            db_ = nullptr;
        }
    }

private:
    sqlite3* db_ = nullptr;
};

// Wakes the host when the session's state or the queue changes.
struct IdleWatch {
    std::mutex mutex;
    std::condition_variable changed;
};

class Life {
public:
    Life(const fs::path& host, int run, unsigned plan)
        : host_(host), run_(run), plan_(plan), random_(plan), journal_((host / "journal").string())
    {
    }

    // Returns the exit code.
    int Run();

private:
    enum class Step {
        CAPTURE,
        USER_AWAY,
        CAMERA,
        GALLERY,
        DELETE,
        HOT,
        BATTERY,
        CAPTURE_DEATH,
        VASK_DEATH,
        AWARENESS_DEATH,
        DATABASE_LOCK,
        COUNT
    };

    int Uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    bool Chance(int percent) { return Uniform(1, 100) <= percent; }
    // A random moment of the library's work: after a few more of its lines.
    void Moment() { WaitForLines(Uniform(1, 40)); }

    bool StartServices();
    void StartLibrary();
    // What the host's publish function does after it noted the publication: in a third of the
    // plans, the capture side announces the photo's name again from within the publish call (which
    // the round waits for, so in the round that finished the photo); the library must neither
    // publish it again nor wait for it. Null in the other plans.
    std::function<void(const std::string&)> AnnounceAgainOnPublish();
    // In another third of the plans, a thread that announces the photos of earlier lives neither
    // published nor deleted again (registration, picture and serialization notice) as soon as the library
    // listens to the capture side, which is before or while it rebuilds its queues. Not started
    // otherwise; joined by the caller.
    std::thread AnnounceAgainAtStart();
    void AskPendingDeletions();
    void Play(Step step);
    void CapturePhotos(int count);
    void Delete(const std::string& name);
    // Deletes a photo: half of the time the one at the post-processing service, if any.
    void DeleteOne();
    void ReportUserAway();
    void ToggleCamera();
    void ToggleGallery();
    void ReviveCaptureService();
    // Takes the database's lock from another connection, or releases it when held.
    void ToggleDatabaseLock();
    void Situation(const char* what) const
    {
        std::ofstream(host_ / "situations", std::ios::app) << what << " " << run_ << "\n";
    }
    // Ends every phase and waits for the library to be idle; true when it was within the bound.
    bool Settle();
    bool Idle();

    const fs::path host_;
    const int run_;
    const unsigned plan_;
    std::mt19937 random_;
    const kelvora_test::CrashJournal journal_;
    SimFlavour flavour_ = SimFlavour::kAidl;

    std::shared_ptr<KelvoraSim::SimCaptureService> capture_;
    std::shared_ptr<KelvoraSim::SimVaskService> vask_;
    std::shared_ptr<KelvoraSim::AwarenessService> awareness_;
    std::shared_ptr<HostStatusMgr> status_;
    std::shared_ptr<IdleWatch> watch_ = std::make_shared<IdleWatch>();
    std::unique_ptr<KelvoraNativeCreator> library_;
    std::shared_ptr<ISentio> sentio_;

    std::vector<std::string> alive_;  // captured and not deleted, in every life so far
    int nextPhoto_ = 0;
    bool cameraOpen_ = false;
    bool galleryOpen_ = false;
    bool hot_ = false;
    bool lowBattery_ = false;
    bool captureDead_ = false;
    bool vaskDead_ = false;
    bool awarenessDead_ = false;
    bool unreachedCapture_ = false;  // a revived capture service never heard from the library
    LockHolder lock_;
    // The situations of KELVORA_CRASH_SITUATIONS, for lives with a plan.
    const bool situations_ = plan_ != 0 && getenv("KELVORA_CRASH_SITUATIONS") != nullptr &&
                             std::string(getenv("KELVORA_CRASH_SITUATIONS")) == "1";
};

bool Life::StartServices()
{
    flavour_ = plan_ == 0 || Chance(50) ? SimFlavour::kHidl : SimFlavour::kAidl;
    capture_ = KelvoraSim::SimCaptureService::Start(flavour_);
    // Declared but not running yet: the library starts without it and uses it once it comes.
    KelvoraSim::SimVaskService::Options vask;
    vask.registerService = !(situations_ && Chance(15));
    vaskDead_ = !vask.registerService;
    if (vaskDead_) {
        Situation("absent-vask");
    }
    vask_ = KelvoraSim::SimVaskService::Start(flavour_, vask);
    awareness_ = KelvoraSim::AwarenessService::Install();
    if (vask_) {
        vask_->SetLatency(std::chrono::milliseconds(plan_ == 0 ? 50 : Uniform(20, 300)));
    }
    return capture_ && vask_ && awareness_;
}

void Life::StartLibrary()
{
    gJournal.store(&journal_);
    status_ = std::make_shared<HostStatusMgr>();
    auto watcher = std::make_shared<StatusListener>();
    watcher->onStatusChange = [watch = watch_](StatusKey) {
        // Taken and dropped, so that a waiter between its check and its wait is not missed.
        {
            std::lock_guard<std::mutex> lock(watch->mutex);
        }
        watch->changed.notify_all();
    };
    status_->RegisterListener(StatusKey::KELVORA_STATE, watcher);
    status_->RegisterListener(StatusKey::QUEUE_MSG, watcher);
    std::shared_ptr<IStatusMgr> mgr = status_;
    library_ = std::make_unique<KelvoraNativeCreator>(mgr);
    library_->Init();
    sentio_ = library_->GetAwareCapability();
    if (sentio_) {
        const kelvora_test::CrashJournal journal = journal_;
        library_->RegisterPublishCapability([journal, again = AnnounceAgainOnPublish()](std::string path) {
            journal.Published(path);
            if (again) {
                again(path);
            }
        });
    }
}

std::function<void(const std::string&)> Life::AnnounceAgainOnPublish()
{
    if (plan_ % 3 != 1) {
        return nullptr;
    }
    return [capture = capture_](const std::string& path) {
        KelvoraSim::CaptureAsset asset;
        asset.name = kelvora_test::PhotoOfPath(fs::path(path).filename().string());
        (void)capture->RegisterAsset(asset);
    };
}

std::thread Life::AnnounceAgainAtStart()
{
    if (plan_ % 3 != 2) {
        return std::thread();
    }
    std::vector<std::string> names;
    for (const auto& [name, photo] : kelvora_test::ReadJournal((host_ / "journal").string())) {
        if (photo.captured && photo.published.empty() && photo.deletion == PhotoHistory::Deletion::NONE) {
            names.push_back(name);
        }
    }
    return std::thread([capture = capture_, names] {
        if (!capture->WaitForListener(kListenerBound)) {
            return;
        }
        for (const std::string& name : names) {
            KelvoraSim::CaptureAsset asset;
            asset.name = name;
            (void)capture->Capture(asset);
        }
    });
}

void Life::AskPendingDeletions()
{
    for (const auto& [name, photo] : kelvora_test::ReadJournal((host_ / "journal").string())) {
        if (photo.deletion == PhotoHistory::Deletion::PENDING) {
            const std::vector<int32_t> flags = sentio_->CancelAssetProcess({name});
            journal_.Deleted(name, flags.empty() ? -1 : flags.front());
        } else if (photo.captured && photo.deletion == PhotoHistory::Deletion::NONE) {
            alive_.push_back(name);
        }
    }
}

void Life::CapturePhotos(int count)
{
    for (int i = 0; i < count && !captureDead_; ++i) {
        KelvoraSim::CaptureAsset asset;
        asset.name = "IMG_R" + std::to_string(run_) + "_" + std::to_string(nextPhoto_++);
        if (capture_->Capture(asset)) {
            journal_.Captured(asset.name);
            alive_.push_back(asset.name);
        }
    }
}

void Life::Delete(const std::string& name)
{
    journal_.Deleting(name);
    const std::vector<int32_t> flags = sentio_->CancelAssetProcess({name});
    journal_.Deleted(name, flags.empty() ? -1 : flags.front());
    alive_.erase(std::remove(alive_.begin(), alive_.end(), name), alive_.end());
}

void Life::DeleteOne()
{
    if (alive_.empty()) {
        return;
    }
    if (Chance(50)) {
        // The photo at the post-processing service, with its answer held until it is deleted.
        vask_->HoldAnswers(true);
        const std::string name = ProcessedName(WaitForText(kProcessTaskSent, kTaskBound));
        if (std::find(alive_.begin(), alive_.end(), name) != alive_.end()) {
            Delete(name);
        }
        vask_->HoldAnswers(false);
        return;
    }
    Delete(alive_[static_cast<size_t>(Uniform(0, static_cast<int>(alive_.size()) - 1))]);
}

void Life::ReportUserAway()
{
    // The camera closed: its pipeline reports idle before the host reports.
    if (!captureDead_) {
        capture_->NotifyStatus(1);  // IDLE
    }
    for (UserBehaviorState state : {UserBehaviorState::CAMERA_CLOSE, UserBehaviorState::CAMERA_HAL_CLOSE,
                                    UserBehaviorState::PHOTOS_CLOSE, UserBehaviorState::LIGHT_OFF}) {
        sentio_->AwareStatus(state);
    }
    cameraOpen_ = false;
    galleryOpen_ = false;
}

void Life::ToggleCamera()
{
    if (cameraOpen_) {
        if (!captureDead_) {
            capture_->NotifyStatus(1);  // IDLE
        }
        sentio_->AwareStatus(UserBehaviorState::CAMERA_CLOSE);
        sentio_->AwareStatus(UserBehaviorState::CAMERA_HAL_CLOSE);
        cameraOpen_ = false;
        return;
    }
    // Mostly while a photo is at the post-processing service: its answer is held until the
    // camera is open, or let go just before, so that the camera opens while the library writes
    // the answer's picture.
    const bool midProcess = Chance(75);
    const bool duringAnswer = midProcess && Chance(40);
    if (midProcess) {
        vask_->HoldAnswers(true);
        (void)WaitForText(kProcessTaskSent, kTaskBound);
    }
    if (duringAnswer) {
        vask_->HoldAnswers(false);
        Moment();
    }
    sentio_->AwareStatus(UserBehaviorState::LIGHT_ON);
    sentio_->AwareStatus(UserBehaviorState::CAMERA_OPEN);
    if (midProcess && !duringAnswer) {
        Moment();
        vask_->HoldAnswers(false);
    }
    if (!captureDead_ && Chance(50)) {
        capture_->NotifyStatus(0);  // BUSY
    }
    cameraOpen_ = true;
    CapturePhotos(Uniform(0, 2));
}

void Life::ToggleGallery()
{
    if (galleryOpen_) {
        sentio_->AwareStatus(UserBehaviorState::PHOTOS_CLOSE);
        galleryOpen_ = false;
        return;
    }
    sentio_->AwareStatus(UserBehaviorState::LIGHT_ON);
    sentio_->AwareStatus(UserBehaviorState::PHOTOS_OPEN);
    galleryOpen_ = true;
    // Opening photos waits for a busy capture side to become idle, on the host's thread.
    PreloState prelo = PreloState::INVALID;
    status_->GetStatus(prelo);
    if (alive_.empty() || prelo == PreloState::BUSY) {
        return;
    }
    std::vector<std::string> opened;
    for (int i = Uniform(1, 3); i > 0; --i) {
        opened.push_back(alive_[static_cast<size_t>(Uniform(0, static_cast<int>(alive_.size()) - 1))]);
    }
    sentio_->AssetDeferred(opened, Chance(50) ? 1 : 0);
}

void Life::ReviveCaptureService()
{
    captureDead_ = !(capture_->Register() && capture_->WaitForListener(kListenerBound));
    if (captureDead_) {
        fprintf(stderr, "life %d: the library did not register with the revived capture service\n", run_);
        unreachedCapture_ = true;
    }
}

void Life::ToggleDatabaseLock()
{
    if (lock_.Held()) {
        lock_.Release();
        return;
    }
    const char* root = getenv("KELVORA_ROOT");
    if (lock_.Take(fs::path(root != nullptr ? root : "/") / "data/data/com.lumvex.systemserver/camera/media_asset.db",
                   Chance(50))) {
        Situation("locked");
    }
}

void Life::Play(Step step)
{
    switch (step) {
        case Step::CAPTURE: CapturePhotos(Uniform(1, 2)); break;
        case Step::USER_AWAY: ReportUserAway(); break;
        case Step::CAMERA: ToggleCamera(); break;
        case Step::GALLERY: ToggleGallery(); break;
        case Step::DELETE: DeleteOne(); break;
        case Step::HOT:
            hot_ = !hot_;
            sentio_->AwareStatus(hot_ ? (Chance(50) ? ThermalLevel::LEVEL_3 : ThermalLevel::LEVEL_2)
                                      : ThermalLevel::LEVEL_0);
            break;
        case Step::BATTERY:
            lowBattery_ = !lowBattery_;
            sentio_->AwareBattery(lowBattery_ ? Uniform(1, 40) : 80);
            break;
        case Step::CAPTURE_DEATH:
            // Back within the stand-in service manager's wait for a declared service (a device
            // waits without limit), which the library's one reconnection relies on.
            if (capture_->Die()) {
                captureDead_ = true;
                Moment();
                ReviveCaptureService();
            }
            break;
        case Step::VASK_DEATH: vaskDead_ = vaskDead_ ? !vask_->Register() : vask_->Die(); break;
        case Step::AWARENESS_DEATH:
            if (awarenessDead_) {
                awareness_->Revive();
            } else {
                awareness_->Kill();
            }
            awarenessDead_ = !awarenessDead_;
            break;
        case Step::DATABASE_LOCK: ToggleDatabaseLock(); break;
        case Step::COUNT: break;
    }
}

bool Life::Idle()
{
    KelvoraState state = KelvoraState::BUSY;
    QueueMsg queue;
    status_->GetStatus(state);
    status_->GetStatus(queue);
    return state == KelvoraState::IDLE && queue.taskRemain == 0;
}

bool Life::Settle()
{
    lock_.Release();
    if (captureDead_) {
        ReviveCaptureService();
    }
    if (vaskDead_) {
        vaskDead_ = !vask_->Register();
    }
    if (awarenessDead_) {
        awareness_->Revive();
        awarenessDead_ = false;
    }
    sentio_->AwareStatus(ThermalLevel::LEVEL_0);
    sentio_->AwareBattery(80);
    ReportUserAway();
    const auto deadline = std::chrono::steady_clock::now() + kIdleBound;
    std::unique_lock<std::mutex> lock(watch_->mutex);
    return watch_->changed.wait_until(lock, deadline, [this] { return Idle(); });
}

int Life::Run()
{
    if (!StartServices()) {
        return 2;
    }
    // The start may find the database locked by another process (an earlier life made the file).
    if (situations_ && Chance(15)) {
        ToggleDatabaseLock();
    }
    std::thread announcer = AnnounceAgainAtStart();
    StartLibrary();
    if (announcer.joinable()) {
        announcer.join();
    }
    if (!sentio_) {
        return 2;
    }
    AskPendingDeletions();
    // The host reports the device's state as it starts.
    sentio_->AwareStatus(ThermalLevel::LEVEL_0);
    sentio_->AwareBattery(80);
    if (plan_ != 0) {
        CapturePhotos(Uniform(1, 2));
        ReportUserAway();
        for (int steps = Uniform(3, 8); steps > 0; --steps) {
            Moment();
            const Step last = situations_ ? Step::DATABASE_LOCK : Step::AWARENESS_DEATH;
            Play(static_cast<Step>(Uniform(0, static_cast<int>(last))));
        }
        Moment();
    }
    const bool idle = Settle();
    sentio_.reset();
    library_.reset();
    gJournal.store(nullptr);
    std::ofstream(host_ / "lines", std::ios::app) << gLines.load() << "\n";
    if (!idle) {
        return 3;
    }
    return unreachedCapture_ ? 4 : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 6) {
        fprintf(stderr, "usage: %s ROOT HOST RUN KILL_AT PLAN\n", argv[0]);
        return 2;
    }
    gPrint = getenv("KELVORA_TEST_LOG") != nullptr && std::string(getenv("KELVORA_TEST_LOG")) == "1";
    gKillAt = atol(argv[4]);
    setenv("KELVORA_ROOT", argv[1], 1);
    Life life(argv[2], atoi(argv[3]), static_cast<unsigned>(strtoul(argv[5], nullptr, 10)));
    return life.Run();
}
