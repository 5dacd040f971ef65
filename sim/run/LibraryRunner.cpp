#include "run/LibraryRunner.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "AwarenessService.h"
#include "HostStatusMgr.h"
#include "app/LogSink.h"
#include "common/FsRoot.h"
#include "drx/DRXRecorder.h"
#include "kelvora/KelvoraNativeCreator.h"
#include "kelvora_platform/testing/ServiceControl.h"
#include "run/HostCalls.h"
#include "run/LibraryObserver.h"
#include "run/PublishedPhotos.h"
#include "run/SessionStateRecorder.h"
#include "run/StatusGate.h"
#include "scenario/ScenarioPlayer.h"
#include "sim/SimCaptureService.h"
#include "sim/SimPlatform.h"
#include "sim/SimVaskService.h"

namespace KelvoraSim {

using namespace KelvoraNative;
namespace control = kelvora::platform::testing;

namespace {

// A declared service that is absent (killed before the library looks for it) is given up after
// this long, so a scenario without the post-processing service does not stall.
constexpr std::chrono::milliseconds kServiceWaitBound{500};
// How long after a capture service's revival its lookups wait for it.
constexpr std::chrono::seconds kRevivalMargin{2};
// The moment a run starts, as the photos' creation times count it: 2026-01-01 12:00:00 UTC.
constexpr std::time_t kFirstDay = 1767268800;
// How long (wall time) the session must be idle with nothing to do before the photos still waiting
// are lost.
constexpr Seconds kLostAfter = 2;
// The post-processing service's own time per photo, before a "vask latency" line.
constexpr std::chrono::milliseconds kVaskDefaultLatency{50};
// How long a capture waits for the library to listen to the capture service.
constexpr std::chrono::seconds kListenerWait{2};
// How long the player waits for a host call before it lets the scenario go on without it.
constexpr std::chrono::milliseconds kCallGrace{500};
// How long the end of a run waits for held calls once the capture service reports idle.
constexpr std::chrono::seconds kReleaseBound{10};

// PreloStatus values of the capture service.
constexpr int32_t kPreloBusy = 0;
constexpr int32_t kPreloIdle = 1;
constexpr int32_t kHalOpen = 2;
constexpr int32_t kHalClose = 3;
constexpr int32_t kCategoryAigc = 1;
constexpr int32_t kDeserOpenFileFailed = 1;  // PostProcStatus KS_ERR_DESER_OPEN_FILE

KelvoraSim::SimFlavour ToSim(Flavour flavour)
{
    return flavour == Flavour::HIDL ? KelvoraSim::SimFlavour::kHidl : KelvoraSim::SimFlavour::kAidl;
}

// What the user did to the phone so far, as the host knows it.
struct PhoneState {
    // One entry for each behaviour group; these are the values the first ReportPhone sends before
    // an event has changed anything.
    std::vector<UserBehaviorState> behaviour = {UserBehaviorState::CAMERA_CLOSE, UserBehaviorState::PHOTOS_CLOSE,
                                                UserBehaviorState::LIGHT_ON, UserBehaviorState::WECHAT_ALBUM_CLOSE};
    ThermalLevel thermal = ThermalLevel::LEVEL_0;
    int32_t battery = 100;
    bool halOpen = false;    // the camera hardware, as the capture service reports it
    bool preloBusy = false;  // the capture service's own pipeline

    // Replaces the state of the group `state` belongs to (its open and close are neighbours).
    void Set(UserBehaviorState state)
    {
        for (UserBehaviorState& known : behaviour) {
            if (SameGroup(known, state)) {
                known = state;
                return;
            }
        }
        // Reached only by a state whose group has no entry yet; from then on ReportPhone sends it
        // too.
        behaviour.push_back(state);
    }

    static bool SameGroup(UserBehaviorState a, UserBehaviorState b)
    {
        // Relies on each pair of states having consecutive numbers that start with an odd one: 3
        // and 4 both give 1, while 5 gives 2. A state added to the enum out of that pattern would
        // overwrite another group's entry in Set.
        auto pair = [](UserBehaviorState s) { return (static_cast<int>(s) - 1) / 2; };
        return pair(a) == pair(b);
    }
};

// One host process: its status manager, the library on it, and the library's ISentio view.
struct HostProcess {
    // Declared first and so destroyed last: the library goes before the state recorder, which can
    // still record what the session sets while it is torn down.
    std::shared_ptr<StatusGate> gate = std::make_shared<StatusGate>();
    std::unique_ptr<SessionStateRecorder> states;
    std::unique_ptr<KelvoraNativeCreator> library;
    // Null when the library offers no session; everything that reports to the library has to check
    // it.
    std::shared_ptr<ISentio> sentio;
};

class LibraryRun : public ScenarioActions {
public:
    LibraryRun(const RunRequest& request, RunRecord& record)
        : request_(request),
          record_(record),
          clock_(request.speed),
          photos_(std::make_shared<PublishedPhotos>(record, clock_, std::filesystem::absolute(request.root))),
          observer_(record, clock_, [photos = photos_] { photos->Changed(); }),
          calls_(record, clock_, kCallGrace)
    {
    }

    ~LibraryRun() override
    {
        LogSink::Get().SetObserver({});
        calls_.Join();  // no call of the scenario runs when the library goes
        // The library first (the current one releases its services; the abandoned ones only
        // finish what they still run), then the services it talked to.
        std::shared_ptr<HostProcess> host;
        std::vector<std::shared_ptr<HostProcess>> abandoned;
        {
            MutexLock lock(hostMutex_);
            host = std::move(host_);
            abandoned = std::move(abandoned_);
        }
        host.reset();
        abandoned.clear();
        control::WaitBinderIdle();
        capture_.reset();
        vask_.reset();
        KelvoraSim::ResetPlatform();
        awareness_.reset();
        DRX::testing::UninstallClient();
    }

    // Prepares the root and the services; the reason when something could not be made.
    std::string Prepare()
    {
        std::error_code error;
        std::filesystem::path root = std::filesystem::absolute(request_.root, error);
        SetFsRoot(root.string());
        std::filesystem::create_directories(std::filesystem::path(ConfigFilePath()).parent_path(), error);
        std::filesystem::create_directories(PhotoDir(), error);
        std::filesystem::create_directories(std::filesystem::path(HostDataDir()).parent_path(), error);
        std::filesystem::create_directories(std::filesystem::path(DocumentsCameraDir()).parent_path(), error);
        {
            std::ofstream out(ConfigFilePath(), std::ios::binary | std::ios::trunc);
            out << request_.configText;
            if (!out) {
                return "cannot write the configuration under " + root.string();
            }
        }
        KelvoraSim::ResetPlatform();
        control::SetServiceWaitBound(kServiceWaitBound);
        recorder_ = &DRX::testing::InstallRecorder();
        capture_ = KelvoraSim::SimCaptureService::Start(ToSim(request_.prelo));
        vask_ = KelvoraSim::SimVaskService::Start(ToSim(request_.vask));
        awareness_ = AwarenessService::Install();
        if (!capture_ || !vask_ || !awareness_) {
            return "the simulated services could not be started";
        }
        vask_->SetLatency(Scaled(kVaskDefaultLatency));
        for (const CapturedPhoto& photo : request_.earlier) {
            photos_->Captured(photo.name, photo.doublePublish);
        }
        photos_->ExplainEscapes([this] { return observer_.UnprocessedPublicationReason(); });
        LogSink::Get().SetObserver(observer_.LineReader());
        return {};
    }

    // Starts a host process with the library on the run's root; false without a session.
    bool StartHost()
    {
        auto host = std::make_shared<HostProcess>();
        std::shared_ptr<IStatusMgr> status = host->gate;
        observer_.Attach(status);
        host->states = std::make_unique<SessionStateRecorder>(status, record_, clock_);
        host->library = std::make_unique<KelvoraNativeCreator>(status);
        host->library->Init();
        host->sentio = host->library->GetAwareCapability();
        if (host->sentio) {
            std::weak_ptr<PublishedPhotos> photos = photos_;
            std::weak_ptr<StatusGate> gate = host->gate;
            host->library->RegisterPublishCapability([photos, gate](std::string path) {
                auto owner = photos.lock();
                auto alive = gate.lock();
                if (owner && alive && alive->IsOpen()) {
                    owner->Published(path);
                }
            });
        }
        {
            MutexLock lock(hostMutex_);
            host_ = host;
        }
        ReportPhone(*host);
        return host->sentio != nullptr;
    }

    // The player calls back into Apply and WaitIdle on this object; the returned end time becomes
    // the time of the diagnostics and of the result.
    Seconds Play() { return ScenarioPlayer(*this, record_, clock_).Play(request_.scenario); }

    void PostDiagnostics(Seconds end)
    {
        // The events are read in one go after the scenario, so they all carry the end time and not
        // the moment they were posted.
        for (const DRX::testing::PostedEvent& event : recorder_->Events()) {
            record_.DiagnosticPosted(end, event.module + ": " + event.record);
        }
    }

    // Each event's calls run on a thread of their own (HostCalls), so a call the library holds
    // cannot stop the scenario.
    void Apply(const ScenarioEvent& event) override
    {
        calls_.Run(Describe(event), [this, event] { Call(event); });
    }

    bool WaitIdle(double bound) override
    {
        return photos_->WaitFor([this] { return Idle(); }, bound / request_.speed);
    }

    bool WaitFor(Milestone milestone, const std::string& name, double bound) override
    {
        return photos_->WaitFor([this, milestone, &name] { return Happened(milestone, name); }, bound / request_.speed);
    }

    // Ends the calls the library still holds: each is a failure of the run; then the capture
    // service reports idle, as the end of a session does, which lets a call waiting for it
    // return. False when a call still does not return, so the library cannot be taken down.
    bool ReleaseHeldCalls(Seconds end)
    {
        if (calls_.FailHeld(end) == 0) {
            return true;
        }
        capture_->NotifyStatus(kPreloIdle);
        return calls_.WaitAllReturned(kReleaseBound);
    }

private:
    void Call(const ScenarioEvent& event)
    {
        switch (event.verb) {
            case Verb::CAMERA:
                Aware(event.on ? UserBehaviorState::CAMERA_OPEN : UserBehaviorState::CAMERA_CLOSE);
                break;
            case Verb::HAL:
                WithPhone([&](PhoneState& phone) { phone.halOpen = event.on; });
                capture_->NotifyStatus(event.on ? kHalOpen : kHalClose);
                break;
            case Verb::PRELO:
                WithPhone([&](PhoneState& phone) { phone.preloBusy = event.on; });
                capture_->NotifyStatus(event.on ? kPreloBusy : kPreloIdle);
                break;
            case Verb::SCREEN: Aware(event.on ? UserBehaviorState::LIGHT_ON : UserBehaviorState::LIGHT_OFF); break;
            case Verb::PHOTOS:
                Aware(event.on ? UserBehaviorState::PHOTOS_OPEN : UserBehaviorState::PHOTOS_CLOSE);
                break;
            case Verb::WECHAT:
                Aware(event.on ? UserBehaviorState::WECHAT_ALBUM_OPEN : UserBehaviorState::WECHAT_ALBUM_CLOSE);
                break;
            case Verb::THERMAL:
                WithPhone([&](PhoneState& phone) { phone.thermal = static_cast<ThermalLevel>(event.value); });
                if (auto sentio = Sentio()) {
                    sentio->AwareStatus(static_cast<ThermalLevel>(event.value));
                }
                break;
            case Verb::BATTERY:
                WithPhone([&](PhoneState& phone) { phone.battery = event.value; });
                if (auto sentio = Sentio()) {
                    sentio->AwareBattery(event.value);
                }
                break;
            case Verb::SCENE: awareness_->ReportScene(event.value, 0); break;
            case Verb::CAPTURE: Capture(event); break;
            case Verb::OPEN: Open(event); break;
            case Verb::DELETE: Delete(event.names); break;
            case Verb::KILL: Kill(event, false); break;
            case Verb::REVIVE: Kill(event, true); break;
            case Verb::VASK_LATENCY: vask_->SetLatency(Scaled(std::chrono::milliseconds(event.value))); break;
            case Verb::VASK_FAIL: {
                KelvoraSim::VaskAnswer answer;
                answer.kStatus = event.value;
                vask_->SetAnswerFor(event.names.front(), answer);
                break;
            }
            case Verb::RESTART: Restart(); break;
            case Verb::DUMP: DumpLibrary(event.line); break;
            case Verb::WAIT_IDLE:
            case Verb::WAIT_FOR:
            case Verb::EXPECT: break;  // the player's own
        }
    }

    // The running library's dump, through a memory file, into the record.
    void DumpLibrary(int line)
    {
        std::shared_ptr<HostProcess> host;
        {
            MutexLock lock(hostMutex_);
            host = host_;
        }
        if (!host || !host->library) {
            record_.LibraryDumped(clock_.Now(), line, "no library is running\n");
            return;
        }
        const int fd = memfd_create("kelvora-sim-dump", MFD_CLOEXEC);
        if (fd < 0) {
            record_.LibraryDumped(clock_.Now(), line, std::string("no dump: ") + std::strerror(errno) + "\n");
            return;
        }
        host->library->Dump(fd, {});
        std::string text;
        char buffer[8192];
        ssize_t n = pread(fd, buffer, sizeof(buffer), 0);
        for (off_t at = 0; n > 0; n = pread(fd, buffer, sizeof(buffer), at)) {
            text.append(buffer, static_cast<size_t>(n));
            at += n;
        }
        close(fd);
        record_.LibraryDumped(clock_.Now(), line, std::move(text));
    }

    // A scenario's duration as wall time.
    std::chrono::milliseconds Scaled(std::chrono::milliseconds scenario) const
    {
        return std::chrono::milliseconds(std::llround(static_cast<double>(scenario.count()) / request_.speed));
    }

    std::shared_ptr<ISentio> Sentio()
    {
        std::shared_ptr<ISentio> sentio;
        {
            MutexLock lock(hostMutex_);
            sentio = host_->sentio;
        }
        if (!sentio) {
            record_.RunFailed(clock_.Now(), "the library has no session to report to");
        }
        return sentio;
    }

    template <typename Change>
    void WithPhone(Change change)
    {
        MutexLock lock(hostMutex_);
        change(phone_);
    }

    void Aware(UserBehaviorState state)
    {
        WithPhone([&](PhoneState& phone) { phone.Set(state); });
        if (auto sentio = Sentio()) {
            sentio->AwareStatus(state);
        }
    }

    // What a host reports when it starts: the state of every behaviour group it knows, the
    // temperature and the battery (at the first start: camera, gallery and messenger closed,
    // screen on, cool, full battery); the capture service tells the new listener its hardware
    // and pipeline states (at first: closed and idle).
    void ReportPhone(const HostProcess& host)
    {
        if (!host.sentio) {
            return;
        }
        PhoneState phone;
        WithPhone([&](PhoneState& known) { phone = known; });
        capture_->NotifyStatus(phone.halOpen ? kHalOpen : kHalClose);
        capture_->NotifyStatus(phone.preloBusy ? kPreloBusy : kPreloIdle);
        for (UserBehaviorState state : phone.behaviour) {
            host.sentio->AwareStatus(state);
        }
        host.sentio->AwareStatus(phone.thermal);
        host.sentio->AwareBattery(phone.battery);
    }

    void Capture(const ScenarioEvent& event)
    {
        KelvoraSim::CaptureAsset asset;
        asset.name = event.names.front();
        asset.category = event.aigc ? kCategoryAigc : 0;
        asset.doublePublish = event.doublePublish;
        asset.createTime = event.createTime.empty() ? CreateTime() : event.createTime;
        photos_->Captured(asset.name, asset.doublePublish);
        if (!AppendCaptured(request_.root, {asset.name, asset.doublePublish})) {
            record_.RunFailed(clock_.Now(), "cannot note " + asset.name + " in " + request_.root.string());
        }
        // Just after a revival the library may not have registered its listener yet; a camera
        // holds its photo until it has.
        if (!capture_->HasListener()) {
            capture_->WaitForListener(kListenerWait);
        }
        if (!capture_->RegisterAsset(asset)) {
            record_.RunFailed(clock_.Now(), "the capture service could not register " + asset.name);
            return;
        }
        record_.Asset(clock_.Now(), asset.name, AssetEventKind::REGISTERED);
        if (event.broken) {
            // No picture reaches the post-processing service either: it cannot open its input.
            KelvoraSim::VaskAnswer answer;
            answer.kStatus = kDeserOpenFileFailed;
            vask_->SetAnswerFor(asset.name, answer);
        }
        KelvoraSim::DeliveryOptions delivery;
        delivery.fault = event.broken ? KelvoraSim::BufferFault::kNoBlobRecord : KelvoraSim::BufferFault::kNone;
        const int saveFailures = observer_.SaveFailures();
        // A quick escape may release the capture service once the unprocessed picture is there:
        // the serialization notice then has no listener left, and the picture stands for the photo.
        const bool jpeg = capture_->DeliverJpeg(asset, delivery);
        if (!jpeg || (!capture_->DeliverSerialization(asset) && capture_->HasListener())) {
            record_.RunFailed(clock_.Now(), "the capture service could not deliver " + asset.name);
            return;
        }
        bool saved = observer_.SaveFailures() == saveFailures;
        record_.Asset(clock_.Now(), asset.name,
                      saved ? AssetEventKind::PICTURE_SAVED : AssetEventKind::PICTURE_NOT_SAVED);
    }

    // The creation time of a photo taken now: the scenario clock from kFirstDay in the capture
    // service's form, "yyyyMMddHHmmssSSS", each later than the one before (two photos never
    // share a millisecond), so the library's newest-first order is the order they were taken.
    std::string CreateTime()
    {
        auto millis = static_cast<int64_t>(clock_.Now() * 1000);
        {
            MutexLock lock(hostMutex_);
            millis = std::max(millis, lastCreateMillis_ + 1);
            lastCreateMillis_ = millis;
        }
        std::time_t seconds = kFirstDay + static_cast<std::time_t>(millis / 1000);
        std::tm utc{};
        gmtime_r(&seconds, &utc);
        char text[96];
        std::snprintf(text, sizeof(text), "%04d%02d%02d%02d%02d%02d%03d", utc.tm_year + 1900, utc.tm_mon + 1,
                      utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis % 1000));
        return text;
    }

    // The user opens photos in the gallery. Without hq the library publishes each one's
    // unprocessed picture, under its processed file name, and never processes it.
    void Open(const ScenarioEvent& event)
    {
        auto sentio = Sentio();
        if (!sentio) {
            return;
        }
        if (!event.highQuality) {
            observer_.OpenedWithoutHighQuality(event.names);
        }
        for (const std::string& name : event.names) {
            record_.Asset(clock_.Now(), name, AssetEventKind::OPENED,
                          event.highQuality ? "hq: to be processed first"
                                            : "without hq: its unprocessed picture is to be published as the result, "
                                              "never processed");
        }
        sentio->AssetDeferred(event.names, event.highQuality ? 1 : 0);
    }

    void Delete(const std::vector<std::string>& names)
    {
        auto sentio = Sentio();
        if (!sentio) {
            return;
        }
        std::vector<int32_t> results = sentio->CancelAssetProcess(names);
        for (size_t i = 0; i < names.size(); ++i) {
            // A result list shorter than the names is read as 0 for the rest: with three names and
            // two results, the third is compared as 0. Only SUCCESS counts as a cancellation.
            auto result = static_cast<CancelProcessResult>(i < results.size() ? results[i] : 0);
            if (result == CancelProcessResult::SUCCESS) {
                record_.Asset(clock_.Now(), names[i], AssetEventKind::CANCELLED);
            }
        }
    }

    void Kill(const ScenarioEvent& event, bool revive)
    {
        if (event.service == Service::PRELO) {
            WaitForRevival(event, revive);
        }
        switch (event.service) {
            case Service::PRELO: revive ? capture_->Revive() : capture_->Die(); break;
            case Service::VASK: revive ? vask_->Revive() : vask_->Die(); break;
            case Service::SENTIO: revive ? awareness_->Revive() : awareness_->Kill(); break;
        }
    }

    // A capture service that dies on a phone is restarted, and the library's reconnection waits
    // for it however long that takes. Here a lookup gives up after kServiceWaitBound (a service
    // killed before the library looks is as if the device lacked it), so while the scenario has
    // the capture service's revival ahead, lookups wait until a little after it.
    void WaitForRevival(const ScenarioEvent& event, bool revive)
    {
        auto bound = kServiceWaitBound;
        const auto& events = request_.scenario.events;
        auto next = std::find_if(events.begin(), events.end(), [&](const ScenarioEvent& later) {
            return later.line > event.line && later.verb == Verb::REVIVE && later.service == Service::PRELO;
        });
        if (!revive && next != events.end()) {
            auto until =
                std::chrono::duration<double>((next->seconds - clock_.Now()) / request_.speed) + kRevivalMargin;
            bound = std::max(bound, std::chrono::duration_cast<std::chrono::milliseconds>(until));
        }
        control::SetServiceWaitBound(bound);
    }

    void Restart()
    {
        // The process dies: from now on nothing of it reaches the status manager or the host.
        {
            MutexLock lock(hostMutex_);
            host_->gate->Close();
            abandoned_.push_back(host_);
        }
        if (!StartHost()) {
            record_.RunFailed(clock_.Now(), "the restarted library has no session");
        }
    }

    // `milestone` has happened to `name` so far: its picture stored, its processing request
    // received by the post-processing service, its processed picture published.
    bool Happened(Milestone milestone, const std::string& name)
    {
        if (milestone == Milestone::PROCESSING) {
            const std::vector<KelvoraSim::VaskTask> tasks = vask_->Record().tasks;
            return std::any_of(tasks.begin(), tasks.end(), [&name](const KelvoraSim::VaskTask& task) {
                return task.task == KelvoraSim::kVaskTaskProcess && task.name == name;
            });
        }
        const RunReport report = record_.Report(clock_.Now());
        if (milestone == Milestone::PUBLISHED) {
            return report.Holds(Expectation::PUBLISHED, name);
        }
        return std::any_of(report.events.begin(), report.events.end(), [&name](const AssetEvent& event) {
            return event.asset == name && event.kind == AssetEventKind::PICTURE_SAVED;
        });
    }

    // Nothing is left to do: the session is idle with no task, and every photo that was not
    // deleted has its final publication or was lost.
    bool Idle()
    {
        std::shared_ptr<StatusGate> gate;
        {
            MutexLock lock(hostMutex_);
            gate = host_->gate;
        }
        KelvoraState state = KelvoraState::BUSY;
        gate->GetStatus(state);
        QueueMsg queue;
        gate->GetStatus(queue);
        if (state != KelvoraState::IDLE || queue.taskRemain != 0) {
            quietSince_.reset();
            return false;
        }
        Seconds now = clock_.Now();
        std::vector<std::string> waiting;
        for (const AssetReport& asset : record_.Report(now).assets) {
            if (asset.outcome == AssetOutcome::WAITING) {
                waiting.push_back(asset.name);
            }
        }
        if (waiting.empty()) {
            quietSince_.reset();
            return true;
        }
        // Idle with nothing left to do while photos wait: the library dropped them, once that
        // has lasted long enough that no notice can still be on its way.
        quietSince_ = quietSince_.value_or(now);
        if (now - *quietSince_ < kLostAfter * request_.speed) {
            return false;
        }
        for (const std::string& name : waiting) {
            record_.Asset(now, name, AssetEventKind::LOST, "the session is idle with no task left for it");
        }
        return true;
    }

    const RunRequest& request_;
    RunRecord& record_;
    SteadyPlayerClock clock_;
    std::shared_ptr<PublishedPhotos> photos_;
    LibraryObserver observer_;
    DRX::testing::DRXRecorder* recorder_ = nullptr;
    std::shared_ptr<KelvoraSim::SimCaptureService> capture_;
    std::shared_ptr<KelvoraSim::SimVaskService> vask_;
    std::shared_ptr<AwarenessService> awareness_;
    // The host process that runs now and what the user did to the phone: the calls' threads
    // read and change them.
    Mutex hostMutex_;
    PhoneState phone_ GUARDED_BY(hostMutex_);
    int64_t lastCreateMillis_ GUARDED_BY(hostMutex_) = -1;  // of the last photo taken
    std::shared_ptr<HostProcess> host_ GUARDED_BY(hostMutex_);
    std::vector<std::shared_ptr<HostProcess>> abandoned_ GUARDED_BY(hostMutex_);
    std::optional<Seconds> quietSince_;  // Idle: since when the session has had nothing to do; player's thread
    HostCalls calls_;                    // declared last: its threads use everything above
};

}  // namespace

RunResult LibraryRunner::Run(const RunRequest& request, RunRecord& record)
{
    auto run = std::make_unique<LibraryRun>(request, record);
    if (std::string why = run->Prepare(); !why.empty()) {
        return {false, why, 0};
    }
    if (!run->StartHost()) {
        return {false, "the library did not assemble (see --log for its lines); nothing was run", 0};
    }
    Seconds end = run->Play();
    run->PostDiagnostics(end);
    RunResult result{true, {}, end};
    if (!run->ReleaseHeldCalls(end)) {
        // A call never returns: the library cannot be taken down under it. The process ends
        // with the run (RunResult::callsHeld).
        static_cast<void>(run.release());
        result.callsHeld = true;
    }
    return result;
}

}  // namespace KelvoraSim
