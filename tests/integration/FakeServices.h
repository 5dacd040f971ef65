// What the end-to-end tests observe, and the services they play: the post-processing service
// behind the image generator, the awareness service behind the advise generator and the
// capture-side client under the library's own asset generator.
//
// Journal: every publish, every KELVORA_STATE and KELVORA_EVENT value and every call made to the
// fakes, in order; thread-safe, and tests wait on it with a bound. It is shared (held by
// shared_ptr) with the callbacks handed to the library, so a late pool task never outlives it.
//
// FakeImageGenerator behaves as the real generator does towards the session: ProcessAsset hands the
// asset to a worker thread of its own, which writes the processed picture (ProcessedPicture) to the
// output file beside the asset's published path (OutputPathOf), even when the answer comes late,
// and reports VASK_SUCCESS through PROCESS_RESULT and notifyProcessResult while its request is
// outstanding (an abort, the session's time-out or a death ends it; a later answer is dropped and
// its picture removed); EscapeAsset moves the capture-side picture to its published place and publishes it; SkipAsset
// and AbortProcess report their results. HoldProcessing keeps requests with the "service" until an abort drops them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kelvora/IAdviseGenerator.h"
#include "kelvora/IImageGenerator.h"
#include "kelvora/IPreloClient.h"
#include "kelvora/IStatusMgr.h"

namespace kelvora_test {

using namespace KelvoraNative;

// One row of the asset table, as a reader of the database file sees it.
struct AssetRow {
    std::string name;
    int quality = 0;
    bool processed = false;
    bool cancelled = false;
};

// The rows of the asset table in the database file at `path`; empty when the file or table is missing.
std::vector<AssetRow> ReadAssetRows(const std::string& path);

class Journal {
public:
    struct Entries {
        std::vector<std::string> published;
        std::vector<KelvoraState> states;
        std::vector<KelvoraEvent> events;
        std::vector<std::string> calls;  // "<operation> <argument>"

        size_t Calls(const std::string& call) const;
        size_t Published(const std::string& path) const;
        size_t States(KelvoraState state) const;
        // Rounds that ended in Finish, which is the one place that sets IDLE.
        size_t RoundsFinished() const { return States(KelvoraState::IDLE); }
    };

    void Publish(const std::string& path);
    void State(KelvoraState state);
    void Event(KelvoraEvent event);
    void Call(const std::string& call);

    Entries Snapshot() const;
    // True once `done` holds for the entries; false when a minute passed first.
    bool WaitUntil(const std::function<bool(const Entries&)>& done) const;
    // Returns once anything new is recorded, or when `bound` passed first (pacing for actors).
    void WaitForNews(std::chrono::milliseconds bound) const;

private:
    void Changed();

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Entries entries_;      // guarded by mutex_
    size_t recorded_ = 0;  // guarded by mutex_
};

// What the fake service's processed picture of `name` holds: a whole JPEG as far as the library
// looks (start-of-image and end-of-image markers), as every picture the real result listener
// writes is.
std::string ProcessedPicture(const std::string& name);

class FakeImageGenerator : public IImageGenerator {
public:
    // How the service answers one process request: at once, after a short while, with a failure,
    // with a broken connection (the session is woken at once), by dying, never (until an abort
    // drops the request) or only after the session stopped waiting (an answer already on its way,
    // which an abort does not stop).
    enum class Answer { SUCCESS, SLOW_SUCCESS, FAIL, COMM_FAIL, DEATH, NO_ANSWER, LATE };

    FakeImageGenerator(const std::shared_ptr<IStatusMgr>& status, const std::shared_ptr<Journal>& journal);
    ~FakeImageGenerator() override;
    FakeImageGenerator(const FakeImageGenerator&) = delete;
    FakeImageGenerator& operator=(const FakeImageGenerator&) = delete;

    // While set, process requests stay with the service unanswered; clearing it lets them run.
    void HoldProcessing(bool hold);
    // Picks the answer of each later request (SUCCESS when empty); `slow` and `late` are how long
    // a slow and a late answer take.
    // A death keeps the service unreachable for `down`: requests fail to be sent meanwhile.
    void SetAnswers(std::function<Answer()> choose, std::chrono::milliseconds slow, std::chrono::milliseconds late,
                    std::chrono::milliseconds down = std::chrono::milliseconds(0));

    void RegisterDeferredCB(const std::shared_ptr<DeferredGeneratorCB>& cb) override;
    bool ConnectService() override;
    void ReleaseService() override;
    void LoadResource() override;
    void ReleaseResource() override;
    void ProcessAsset(const std::string& name, AssetPriority priority) override;
    void EscapeAsset(const std::string& name) override;
    void SkipAsset(bool cancelled) override;
    ProcessResult QuickEscape(const std::string& name, PublishState state) override;
    void AbortProcess(bool report) override;
    void ClearTempFiles(const std::string& name) override;
    void ClearTempFiles() override;
    void ProviderDependencies() override;
    void HandleServiceDead() override;
    void NotifyCBResult(ProcessResult result, const std::string& name) override;
    bool IsAssetCancel() override;
    // Runs `hook` with the asset's name on the worker each time a processed picture has been written,
    // before its answer is given (the user may open the camera or delete the photo then); empty
    // removes it.
    void OnPictureWritten(std::function<void(const std::string& name)> hook);
    // The service dies on the caller's thread once it is not writing an answer: it forgets the
    // requests it has, stays down for `down`, and the session is told as by a death answer, while
    // the session may still be finishing the asset the last answer was for.
    void DeathNotice();

private:
    std::shared_ptr<DeferredGeneratorCB> Callbacks();
    // A copy of the asset in process, read by the name the session handed over, as the real
    // generator reads it; false when the session publishes none.
    bool AssetInProcess(AssetMsg& copy);
    bool Publish(const std::string& name, PublishState state);
    void Report(ProcessResult result);
    struct Request {
        std::string name;
        Answer answer = Answer::SUCCESS;
    };
    void Serve();
    void Respond(const Request& request);
    void Die();
    void Complete(const std::string& name);
    // False while a dead service is still down; otherwise ends the session's wait for it.
    bool ReconnectedLocked();

    std::shared_ptr<IStatusMgr> status_;
    std::shared_ptr<Journal> journal_;
    std::mutex mutex_;
    std::condition_variable wake_;
    // State below is protected by mutex_.
    std::shared_ptr<DeferredGeneratorCB> callbacks_;
    std::string handedOver_;     // the asset of the last ProcessAsset or EscapeAsset
    std::deque<Request> ready_;  // requests the worker answers in order
    std::deque<Request> held_;   // requests kept while holding, or never answered
    std::function<Answer()> choose_;
    std::chrono::milliseconds slow_{0};
    std::chrono::milliseconds late_{0};
    bool unreachable_ = false;                         // the service died; the session waits for it to come back
    std::chrono::steady_clock::time_point downUntil_;  // a dead service cannot be reached before
    std::chrono::milliseconds downFor_{0};             // how long a death keeps it down
    bool hold_ = false;
    bool answering_ = false;   // the worker took a request and has not answered it yet
    std::string outstanding_;  // the request the session waits for; empty once it ended
    std::function<void(const std::string&)> pictureWritten_;
    bool stop_ = false;
    std::thread worker_;  // started last, joined by the destructor
};

// The advise generator's place: records what the session and the assembly call.
class FakeAdviseGenerator : public IAdviseGenerator {
public:
    explicit FakeAdviseGenerator(const std::shared_ptr<Journal>& journal) : journal_(journal) {}

    void ConnectService() override { journal_->Call("Advise.ConnectService"); }
    void SetCallBack(const std::shared_ptr<ISentio>&) override { journal_->Call("Advise.SetCallBack"); }
    void GetSystemStatus() override { journal_->Call("Advise.GetSystemStatus"); }
    void RequestTaskBegin() override { journal_->Call("Advise.RequestTaskBegin"); }
    void ReportTaskState(UserBehaviorState) override { journal_->Call("Advise.ReportTaskState"); }
    void OnSystemStatusChange(std::tuple<int32_t, int32_t>&&) override
    {
        journal_->Call("Advise.OnSystemStatusChange");
    }
    void OnTaskStateChange(UserBehaviorState) override { journal_->Call("Advise.OnTaskStateChange"); }

private:
    std::shared_ptr<Journal> journal_;
};

// The capture-side client the library's asset generator is built over: it is always there, keeps
// the record the generator registers (the test reports through it what the capture service would)
// and records each release as "ReleasePreloService". Any thread.
class FakeCaptureClient : public IPreloClient {
public:
    explicit FakeCaptureClient(const std::shared_ptr<Journal>& journal) : journal_(journal) {}

    bool ConnectService() override { return true; }
    // Runs the release hook first (see OnRelease), then records the release.
    void ReleaseService() override;
    void DealServiceDied() override {}
    bool RegisterServiceCallback() override { return true; }
    void RegisterListener(const std::shared_ptr<AssetGeneratorCB>& cb) override;

    // The record the asset generator registered; null before it did.
    std::shared_ptr<AssetGeneratorCB> Record();
    // Runs `hook` inside each later release, before it returns (on the releasing thread), as a
    // capture service that still has a photo on its way would. Replacing it waits for a hook that
    // is running.
    void OnRelease(std::function<void()> hook);

private:
    std::shared_ptr<Journal> journal_;
    std::mutex mutex_;
    std::shared_ptr<AssetGeneratorCB> record_;  // guarded by mutex_
    std::mutex hookMutex_;                      // held while the hook runs
    std::function<void()> hook_;                // guarded by hookMutex_
};

}  // namespace kelvora_test
