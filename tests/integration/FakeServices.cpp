// Records what the library does to the services around it and plays those services. A process
// request passes from ProcessAsset through a queue to the worker in Serve, then Respond, and ends
// in Report, which stores the result in the status manager before notifying the session. Escapes,
// skips and aborts do their work on the caller's thread instead. The name in outstanding_ ties
// both threads together: an answer counts only while it still matches, so ending a request means
// clearing it. Apart from notifyVaskComm, the session's callbacks are invoked with mutex_
// released, because they may lead back into the fake.
#define LOG_TAG "Kelvora_EndToEnd"

#include "FakeServices.h"

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <utility>

#include "asset/AssetFileName.h"
#include "asset/CommonUtils.h"

namespace kelvora_test {

std::vector<AssetRow> ReadAssetRows(const std::string& path)
{
    std::vector<AssetRow> rows;
    sqlite3* db = nullptr;
    // Opening read-only fails for a missing file instead of creating an empty database.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails, so it is closed here too;
        // closing null does nothing.
        sqlite3_close(db);
        return rows;
    }
    // The library may be writing the same file; a locked table is retried for up to ten seconds
    // before the read gives up.
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* statement = nullptr;
    const char* query = "SELECT name, quality, is_processed, is_cancel FROM asset_release_table_v1 ORDER BY name";
    if (sqlite3_prepare_v2(db, query, -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            AssetRow row;
            // SQLite owns this text only until the next step, so it is copied into the row here.
            row.name = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            row.quality = sqlite3_column_int(statement, 1);
            row.processed = sqlite3_column_int(statement, 2) != 0;
            row.cancelled = sqlite3_column_int(statement, 3) != 0;
            rows.push_back(std::move(row));
        }
    }
    // The statement has to go before the connection, which sqlite3_close refuses to close while
    // statements are open. After a failed prepare it is null, and finalizing null does nothing.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

// ---- Journal ----

size_t Journal::Entries::Calls(const std::string& call) const
{
    // Whole entries are compared: "ProcessAsset IMG_1" does not count "ProcessAsset IMG_12".
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
}

size_t Journal::Entries::Published(const std::string& path) const
{
    return static_cast<size_t>(std::count(published.begin(), published.end(), path));
}

size_t Journal::Entries::States(KelvoraState state) const
{
    return static_cast<size_t>(std::count(states.begin(), states.end(), state));
}

// The caller holds mutex_. The counter covers all four kinds of entry, so WaitForNews needs only
// one number to notice any of them.
void Journal::Changed()
{
    ++recorded_;
    changed_.notify_all();
}

void Journal::WaitForNews(std::chrono::milliseconds bound) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Taken under the lock that the wait releases, so an entry recorded from here on is noticed;
    // earlier entries do not count as news.
    const size_t seen = recorded_;
    changed_.wait_for(lock, bound, [&] { return recorded_ != seen; });
}

void Journal::Publish(const std::string& path)
{
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.published.push_back(path);
    Changed();
}

void Journal::State(KelvoraState state)
{
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.states.push_back(state);
    Changed();
}

void Journal::Event(KelvoraEvent event)
{
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.events.push_back(event);
    Changed();
}

void Journal::Call(const std::string& call)
{
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.calls.push_back(call);
    Changed();
}

Journal::Entries Journal::Snapshot() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
}

// `done` is tried at once and again after each new entry, with mutex_ held. It should look only at
// the entries it is given: calling the journal from it would lock the same mutex twice.
bool Journal::WaitUntil(const std::function<bool(const Entries&)>& done) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return done(entries_); });
}

// ---- FakeImageGenerator ----

FakeImageGenerator::FakeImageGenerator(const std::shared_ptr<IStatusMgr>& status,
                                       const std::shared_ptr<Journal>& journal)
    : status_(status), journal_(journal)
{
    // Started in the body, when all members are initialised, since Serve uses the mutex and the
    // queues immediately.
    worker_ = std::thread([this] { Serve(); });
}

// Setting stop_ under the mutex keeps the worker from missing it between its check and its wait.
// Requests still queued stay unanswered; an answer already being given is finished before the join
// returns.
FakeImageGenerator::~FakeImageGenerator()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

// `choose` is called with mutex_ held, so it must not call the fake. It is asked when a request
// arrives, but the delays are read when the worker takes the request, so new delays also apply to
// requests already queued.
void FakeImageGenerator::SetAnswers(std::function<Answer()> choose, std::chrono::milliseconds slow,
                                    std::chrono::milliseconds late, std::chrono::milliseconds down)
{
    std::lock_guard<std::mutex> lock(mutex_);
    choose_ = std::move(choose);
    slow_ = slow;
    late_ = late;
    downFor_ = down;
}

void FakeImageGenerator::HoldProcessing(bool hold)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hold_ = hold;
        if (!hold) {
            // Held requests go behind those already ready and keep their order. This includes
            // NO_ANSWER requests, which Respond then completes like a success.
            ready_.insert(ready_.end(), held_.begin(), held_.end());
            held_.clear();
        }
    }
    wake_.notify_all();
}

std::shared_ptr<DeferredGeneratorCB> FakeImageGenerator::Callbacks()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return callbacks_;
}

void FakeImageGenerator::RegisterDeferredCB(const std::shared_ptr<DeferredGeneratorCB>& cb)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (cb) {
        callbacks_ = cb;
    }
}

bool FakeImageGenerator::ConnectService()
{
    journal_->Call("ConnectService");
    std::lock_guard<std::mutex> lock(mutex_);
    return ReconnectedLocked();
}

// The caller holds mutex_, and notifyVaskComm runs under it, so that callback must not enter a
// method here that locks it again. Clearing unreachable_ first makes the notice come once per
// outage.
bool FakeImageGenerator::ReconnectedLocked()
{
    if (!unreachable_) {
        return true;
    }
    if (std::chrono::steady_clock::now() < downUntil_) {
        return false;
    }
    // The dead service is back: the session's wait for it ends.
    unreachable_ = false;
    if (callbacks_ && callbacks_->notifyVaskComm) {
        callbacks_->notifyVaskComm();
    }
    return true;
}

void FakeImageGenerator::ReleaseService() { journal_->Call("ReleaseService"); }
void FakeImageGenerator::LoadResource() { journal_->Call("LoadResource"); }
void FakeImageGenerator::ReleaseResource() { journal_->Call("ReleaseResource"); }

// Call without mutex_, which Callbacks takes. The result is stored before the notice, so a session
// woken by it finds the new value.
void FakeImageGenerator::Report(ProcessResult result)
{
    status_->SetStatus(result);
    auto cb = Callbacks();
    if (cb && cb->notifyProcessResult) {
        cb->notifyProcessResult();
    }
}

void FakeImageGenerator::ProcessAsset(const std::string& name, AssetPriority)
{
    journal_->Call("ProcessAsset " + name);
    Request request{name, Answer::SUCCESS};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        handedOver_ = name;
        if (!ReconnectedLocked()) {
            request.answer = Answer::COMM_FAIL;  // still down: the request cannot be sent
        } else if (choose_) {
            request.answer = choose_();
        }
        // A request that cannot be sent is neither queued nor outstanding. For the others,
        // queueing and setting outstanding_ share one lock, so the worker cannot answer before the
        // name is in place.
        if (request.answer != Answer::COMM_FAIL) {
            (hold_ || request.answer == Answer::NO_ANSWER ? held_ : ready_).push_back(request);
            outstanding_ = name;
        }
    }
    if (request.answer == Answer::COMM_FAIL) {
        // As the real generator does when the request cannot be sent.
        Report(ProcessResult::VASK_COMM_FAIL);
        return;
    }
    wake_.notify_all();
}

void FakeImageGenerator::Serve()
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        wake_.wait(lock, [this] { return stop_ || !ready_.empty(); });
        if (stop_) {
            return;
        }
        Request request = std::move(ready_.front());
        ready_.pop_front();
        // Set under the same lock as the removal from the queue, so DeathNotice finds each request
        // either still queued or being answered.
        answering_ = true;
        // A slow or late answer takes its time; only the end of the fake stops it.
        const auto delay = request.answer == Answer::SLOW_SUCCESS ? slow_
                           : request.answer == Answer::LATE       ? late_
                                                                  : std::chrono::milliseconds(0);
        // Only stop_ ends this wait early. An abort meanwhile just clears outstanding_; the answer
        // still runs its course and is dropped at the end.
        if (delay.count() > 0 && wake_.wait_for(lock, delay, [this] { return stop_; })) {
            return;
        }
        // Respond reaches methods that lock mutex_ themselves.
        lock.unlock();
        Respond(request);
        lock.lock();
        answering_ = false;
        wake_.notify_all();
    }
}

void FakeImageGenerator::Respond(const Request& request)
{
    // COMM_FAIL does not arrive here, as ProcessAsset reports it without queueing.
    switch (request.answer) {
        case Answer::FAIL: NotifyCBResult(ProcessResult::VASK_FAIL, request.name); break;
        case Answer::DEATH: Die(); break;
        default: Complete(request.name); break;
    }
}

void FakeImageGenerator::DeathNotice()
{
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Not to be called from the worker, for example from the picture hook: answering_ stays
        // set until that call returns, so the wait would not end.
        wake_.wait(lock, [this] { return stop_ || !answering_; });
        held_.clear();
        ready_.clear();
    }
    Die();
}

// The death notice: the asset in process is given up, and the session waits for the service to be
// reachable again.
void FakeImageGenerator::Die()
{
    std::shared_ptr<DeferredGeneratorCB> cb;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        unreachable_ = true;
        downUntil_ = std::chrono::steady_clock::now() + downFor_;
        cb = callbacks_;
    }
    // The session is told to wait before the death result is reported, and outside the lock.
    if (cb && cb->waitForVaskComm) {
        cb->waitForVaskComm();
    }
    HandleServiceDead();
}

// The pointer from the status manager is only tested for null; the fields come from copyAsset,
// looked up by the name last handed over.
bool FakeImageGenerator::AssetInProcess(AssetMsg& copy)
{
    AssetMsg* published = nullptr;
    status_->GetStatus(published);
    std::string name;
    std::shared_ptr<DeferredGeneratorCB> cb;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        name = handedOver_;
        cb = callbacks_;
    }
    return published != nullptr && !name.empty() && cb && cb->copyAsset && cb->copyAsset(name, copy);
}

namespace fs = std::filesystem;

// A hex escape runs on through every hex digit that follows, so the text after \xD8 must not start
// with a digit or a letter from a to f. For IMG_1 the result is 2 + 10 + 5 + 2 = 19 bytes.
std::string ProcessedPicture(const std::string& name) { return "\xFF\xD8processed:" + name + "\xFF\xD9"; }

// The service's answer: the processed picture lands beside the published path, then the result.
void FakeImageGenerator::Complete(const std::string& name)
{
    auto cb = Callbacks();
    std::string path;
    if (cb && cb->generateAssetPath) {
        cb->generateAssetPath(name, path);
    }
    if (path.empty()) {
        NotifyCBResult(ProcessResult::VASK_FAIL, name);
        return;
    }
    {
        // Under its hidden output name, as the real generator has it written: the session gives it
        // the published name when it publishes.
        std::ofstream out(OutputPathOf(path), std::ios::binary | std::ios::trunc);
        out << ProcessedPicture(name);
    }
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hook = pictureWritten_;
    }
    // Run from a copy without mutex_, so the hook may abort the request; that is why outstanding_
    // is checked again afterwards.
    if (hook) {
        hook(name);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (outstanding_ != name) {
            // Its request ended while the picture was written: nobody publishes it.
            journal_->Call("DroppedAnswer " + name);
            std::error_code ignored;
            fs::remove(OutputPathOf(path), ignored);
            return;
        }
    }
    NotifyCBResult(ProcessResult::VASK_SUCCESS, name);
}

void FakeImageGenerator::OnPictureWritten(std::function<void(const std::string& name)> hook)
{
    std::lock_guard<std::mutex> lock(mutex_);
    pictureWritten_ = std::move(hook);
}

void FakeImageGenerator::NotifyCBResult(ProcessResult result, const std::string& name)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (outstanding_ != name) {
            return;  // its request ended: the answer is dropped
        }
        // Cleared in the same lock as the check, so one request yields at most one result.
        outstanding_.clear();
    }
    if (result == ProcessResult::VASK_SUCCESS) {
        AssetMsg current;
        // A success is turned into a failure when the session's asset in process is a different
        // one; with no asset in process it stands.
        if (AssetInProcess(current) && current.name != name) {
            result = ProcessResult::VASK_FAIL;
        }
    }
    Report(result);
}

bool FakeImageGenerator::Publish(const std::string& name, PublishState state)
{
    auto cb = Callbacks();
    if (!cb) {
        return false;
    }
    // Only PROCESSED needs the capture file moved, and a failed move means nothing is published.
    // Other states publish without touching files.
    if (state == PublishState::PROCESSED) {
        std::string source;
        std::string destination;
        cb->generateAssetPaths(name, source, destination);
        if (!MovePrelo2VaskDir(source, destination)) {
            return false;
        }
    }
    cb->publishImage(name, state);
    return true;
}

void FakeImageGenerator::EscapeAsset(const std::string& name)
{
    journal_->Call("EscapeAsset " + name);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        handedOver_ = name;
    }
    Report(Publish(name, PublishState::PROCESSED) ? ProcessResult::ESCAPE_SUCCESS : ProcessResult::ESCAPE_FAIL);
}

void FakeImageGenerator::SkipAsset(bool cancelled)
{
    journal_->Call(cancelled ? "SkipAsset cancelled" : "SkipAsset error");
    Report(cancelled ? ProcessResult::CANCEL_SKIP : ProcessResult::ERROR_SKIP);
}

// The result goes back to the caller only: neither the status manager nor the session's notice is
// involved, and handedOver_ keeps its value.
ProcessResult FakeImageGenerator::QuickEscape(const std::string& name, PublishState state)
{
    journal_->Call("QuickEscape " + name);
    return Publish(name, state) ? ProcessResult::ESCAPE_SUCCESS : ProcessResult::ESCAPE_FAIL;
}

void FakeImageGenerator::AbortProcess(bool report)
{
    journal_->Call(report ? "AbortProcess report" : "AbortProcess");
    {
        // The service drops what it was given and answers nothing for it.
        std::lock_guard<std::mutex> lock(mutex_);
        // Clearing outstanding_ also covers a request the worker has already taken, which is in
        // neither queue. It happens before the report, so no second result follows the abort.
        held_.clear();
        outstanding_.clear();
        ready_.clear();
    }
    if (report) {
        Report(ProcessResult::VASK_ABORT);
    }
}

void FakeImageGenerator::ClearTempFiles(const std::string& name) { journal_->Call("ClearTempFiles " + name); }
void FakeImageGenerator::ClearTempFiles() { journal_->Call("ClearTempFiles"); }
void FakeImageGenerator::ProviderDependencies() { journal_->Call("ProviderDependencies"); }
void FakeImageGenerator::HandleServiceDead()
{
    journal_->Call("HandleServiceDead");
    AssetMsg current;
    // Outside the PROCESS stage the death is only journalled, and outstanding_ is left as it is.
    if (AssetInProcess(current) && current.stage == AssetStage::PROCESS) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            outstanding_.clear();
        }
        Report(ProcessResult::VASK_SERVICE_DEAD);
    }
}

bool FakeImageGenerator::IsAssetCancel()
{
    AssetMsg current;
    // Also false when there is no asset in process.
    return AssetInProcess(current) && current.isCancel;
}

void FakeCaptureClient::ReleaseService()
{
    {
        std::lock_guard<std::mutex> lock(hookMutex_);
        // The hook runs under its own mutex, so it can still use Record, but it must not call
        // OnRelease or release the service again.
        if (hook_) {
            hook_();
        }
    }
    journal_->Call("ReleasePreloService");
}

void FakeCaptureClient::RegisterListener(const std::shared_ptr<AssetGeneratorCB>& cb)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Null is stored as well and clears the record, unlike the image generator's registration,
    // which ignores it.
    record_ = cb;
}

std::shared_ptr<AssetGeneratorCB> FakeCaptureClient::Record()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return record_;
}

void FakeCaptureClient::OnRelease(std::function<void()> hook)
{
    std::lock_guard<std::mutex> lock(hookMutex_);
    hook_ = std::move(hook);
}

}  // namespace kelvora_test
