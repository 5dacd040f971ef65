#define LOG_TAG "SimVask"

#include "sim/SimVaskService.h"

#include <deque>
#include <map>
#include <set>
#include <thread>

#include "VaskEndpoint.h"
#include "base/Log.h"
#include "base/Mutex.h"
#include "kelvora_platform/testing/ServiceControl.h"
#include "sim/JpegPicture.h"

namespace KelvoraSim {

namespace {
// Comes back as the task's code in a call that itself succeeds, unlike a failed transaction, which
// the On methods signal by returning false.
constexpr int32_t kRefusedNotStarted = 1;
using Clock = std::chrono::steady_clock;
}  // namespace

// The service's behaviour and records, and the worker thread that sends the answers.
struct SimVaskService::State : public VaskCalls {
    // `due` is fixed when the task is accepted, so a later SetLatency leaves it alone.
    struct Pending {
        std::string name;
        int32_t jobId;
        Clock::time_point due;
    };

    SimFlavour flavour = SimFlavour::kAidl;
    Options options;
    std::unique_ptr<VaskEndpoint> endpoint;

    KelvoraNative::Mutex mutex;
    // The worker and the Wait methods wait here for different conditions, so wake-ups use
    // notify_all; notify_one could wake a thread that has nothing to do.
    std::condition_variable changed;
    VaskRecord record GUARDED_BY(mutex);
    std::chrono::milliseconds latency GUARDED_BY(mutex){50};
    VaskAnswer answer GUARDED_BY(mutex);
    std::map<std::string, VaskAnswer> answerFor GUARDED_BY(mutex);  // overrides `answer` per asset
    std::map<int32_t, int32_t> taskResults GUARDED_BY(mutex);
    std::set<std::string> failing GUARDED_BY(mutex);
    std::function<void(const std::string&)> callHook GUARDED_BY(mutex);
    std::deque<Pending> pending GUARDED_BY(mutex);
    bool hold GUARDED_BY(mutex) = false;
    bool stop GUARDED_BY(mutex) = false;
    bool registered GUARDED_BY(mutex) = false;
    // Stays true after Die, which clears only `registered`; Register uses it to choose between a
    // first registration and a revival.
    bool everRegistered GUARDED_BY(mutex) = false;
    int32_t nextJob GUARDED_BY(mutex) = 1;
    std::thread worker;

    bool FailingLocked(const char* method) REQUIRES(mutex) { return failing.count(method) > 0; }

    // Notes a call as it reaches the service, before the service acts on it.
    void ReceiveLocked(std::string call) REQUIRES(mutex)
    {
        if (callHook) callHook(call);
        record.calls.push_back(std::move(call));
        // The caller still holds the mutex, so a woken thread sees the call only together with
        // what the handler goes on to do, such as queueing the answer.
        changed.notify_all();
    }

    bool OnTrigger(const VaskTask& task, int32_t* code) override
    {
        KelvoraNative::MutexLock lock(mutex);
        record.tasks.push_back(task);
        ReceiveLocked("TriggerTask " + std::to_string(task.task) + " " + task.name);
        // The call is already recorded here, so a failing one still counts for WaitForTasks;
        // `code` stays unwritten.
        if (FailingLocked("TriggerTask")) return false;
        auto forced = taskResults.find(task.task);
        // A forced code of 0 is the same as no entry: with requireStart set, a process task before
        // the start task still gets code 1.
        int32_t result = forced == taskResults.end() ? 0 : forced->second;
        if (result == 0 && task.task == kVaskTaskProcess && options.requireStart && !record.resourcesLoaded) {
            KLOGE("process task for %s refused: resources are not loaded", task.name.c_str());
            result = kRefusedNotStarted;
        }
        // Only an accepted task changes the state: a start task forced to answer 7 leaves
        // resourcesLoaded false and queues nothing.
        if (result == 0) {
            if (task.task == kVaskTaskStart) record.resourcesLoaded = true;
            if (task.task == kVaskTaskStop) record.resourcesLoaded = false;
            if (task.task == kVaskTaskProcess) pending.push_back({task.name, nextJob++, Clock::now() + latency});
        }
        *code = result;
        return true;
    }

    bool OnAbort() override
    {
        KelvoraNative::MutexLock lock(mutex);
        ReceiveLocked("AbortTask");
        // A failing abort leaves the queue as it is, so those answers still go out.
        if (FailingLocked("AbortTask")) return false;
        // An answer that the worker has already taken off the queue is not listed here and is not
        // stopped.
        for (const Pending& task : pending) record.aborted.push_back(task.name);
        pending.clear();
        return true;
    }

    bool OnClear() override
    {
        KelvoraNative::MutexLock lock(mutex);
        ReceiveLocked("ClearSerializeFiles");
        return !FailingLocked("ClearSerializeFiles");
    }

    bool OnRegisterCallback() override
    {
        KelvoraNative::MutexLock lock(mutex);
        ++record.callbackRegistrations;
        ReceiveLocked("RegisterCallback");
        return !FailingLocked("RegisterCallback");
    }

    void NoteCallback() override
    {
        // Taking the mutex keeps this wake-up from falling between WaitForCallback's check and its
        // sleep, where it would be lost.
        KelvoraNative::MutexLock lock(mutex);
        changed.notify_all();
    }

    // The worker: sends each pending answer when it is due, one at a time, outside the lock.
    void Work()
    {
        KelvoraNative::MutexLock lock(mutex);
        while (!stop) {
            if (pending.empty() || hold) {
                // No timeout is needed, since new calls, the end of a hold and a stop all notify.
                // The loop tests everything again after a wait, so spurious wake-ups do no harm.
                changed.wait(lock.Unique());
                continue;
            }
            // Only the front is looked at, so answers keep the order of acceptance: if A is due at
            // 500 ms and B, accepted after the latency was lowered, at 150 ms, B still follows A.
            Clock::time_point due = pending.front().due;
            if (Clock::now() < due) {
                changed.wait_until(lock.Unique(), due);
                continue;
            }
            Pending task = pending.front();
            // Removed before the mutex is released, so an abort or Die during the send does not
            // also count this task as pending.
            pending.pop_front();
            auto own = answerFor.find(task.name);
            // Chosen at sending time, so SetAnswer and SetAnswerFor also affect tasks that are
            // already queued.
            VaskAnswer planned = own == answerFor.end() ? answer : own->second;
            // Holding the mutex while sending would block every call that reaches the service
            // meanwhile.
            lock.Unique().unlock();
            bool sent = endpoint->SendAnswer(task.name, planned, task.jobId);
            lock.Unique().lock();
            // A failed send is dropped, not retried, and does not count for WaitForAnswers.
            if (sent) record.answered.push_back(task.name);
            changed.notify_all();
        }
    }
};

SimVaskService::SimVaskService(std::shared_ptr<State> state) : state_(std::move(state)) {}

std::shared_ptr<SimVaskService> SimVaskService::Start(SimFlavour flavour, Options options)
{
    auto state = std::make_shared<State>();
    state->flavour = flavour;
    state->options = options;
    // State owns the endpoint, so the endpoint gets a weak pointer; a shared one would keep both
    // alive for ever.
    std::weak_ptr<VaskCalls> calls = state;
    state->endpoint = flavour == SimFlavour::kAidl ? MakeAidlVaskEndpoint(calls) : MakeHidlVaskEndpoint(calls);
    // The raw pointer stays valid because the destructor joins the worker before it gives up
    // state_.
    state->worker = std::thread([raw = state.get()] { raw->Work(); });
    if (options.declare) {
        if (flavour == SimFlavour::kAidl) {
            kelvora::platform::testing::DeclareAidl(VaskAidlInstance());
        } else {
            kelvora::platform::testing::DeclareHidl(VaskHidlFqName(), VaskHidlInstance());
        }
    }
    std::shared_ptr<SimVaskService> service(new SimVaskService(std::move(state)));
    // On failure the local `service` is destroyed on return, which stops the worker.
    if (options.registerService && !service->Register()) return nullptr;
    return service;
}

SimVaskService::~SimVaskService()
{
    bool registered = false;
    {
        KelvoraNative::MutexLock lock(state_->mutex);
        state_->stop = true;
        registered = state_->registered;
        state_->changed.notify_all();
    }
    // Joined without the mutex, which the worker needs to see `stop`. A send in progress is
    // finished first; answers still queued are never sent.
    state_->worker.join();
    if (registered) Die();
}

SimFlavour SimVaskService::Flavour() const { return state_->flavour; }

bool SimVaskService::Register()
{
    bool again = false;
    {
        KelvoraNative::MutexLock lock(state_->mutex);
        if (state_->registered) return true;
        again = state_->everRegistered;
    }
    // After a death the service object's node is dead: coming back needs a new one.
    bool ok = again ? state_->endpoint->Revive() : state_->endpoint->Register();
    if (!ok) KLOGE("cannot register the %s post-processing service", SimFlavourName(state_->flavour));
    KelvoraNative::MutexLock lock(state_->mutex);
    // The mutex was released during the endpoint call, so a failure here must not clear a flag
    // that another thread has set meanwhile.
    state_->registered = state_->registered || ok;
    state_->everRegistered = state_->everRegistered || ok;
    return ok;
}

bool SimVaskService::WaitForCallback(std::chrono::milliseconds timeout) const
{
    KelvoraNative::MutexLock lock(state_->mutex);
    VaskEndpoint* endpoint = state_->endpoint.get();
    bool ok = state_->changed.wait_for(lock.Unique(), timeout, [endpoint] { return endpoint->HasCallback(); });
    if (!ok) KLOGE("no callback was registered within %lld ms", static_cast<long long>(timeout.count()));
    return ok;
}

bool SimVaskService::WaitForTasks(size_t count, std::chrono::milliseconds timeout) const
{
    // `count` is a total since the service started, not since this call: after two tasks, waiting
    // for 2 returns at once and the next one needs 3.
    KelvoraNative::MutexLock lock(state_->mutex);
    return state_->changed.wait_for(lock.Unique(), timeout, [&] {
        // Tells the thread-safety analysis, which checks a lambda on its own, that the wait holds
        // the mutex here.
        state_->mutex.AssertHeld();
        return state_->record.tasks.size() >= count;
    });
}

bool SimVaskService::WaitForAnswers(size_t count, std::chrono::milliseconds timeout) const
{
    KelvoraNative::MutexLock lock(state_->mutex);
    return state_->changed.wait_for(lock.Unique(), timeout, [&] {
        state_->mutex.AssertHeld();
        return state_->record.answered.size() >= count;
    });
}

VaskRecord SimVaskService::Record() const
{
    KelvoraNative::MutexLock lock(state_->mutex);
    return state_->record;
}

void SimVaskService::SetLatency(std::chrono::milliseconds latency)
{
    KelvoraNative::MutexLock lock(state_->mutex);
    state_->latency = latency;
}

void SimVaskService::OnCallForTesting(std::function<void(const std::string& call)> hook)
{
    // The hook runs under this mutex, so once this returns the old hook is no longer running.
    KelvoraNative::MutexLock lock(state_->mutex);
    state_->callHook = std::move(hook);
}

void SimVaskService::SetAnswer(const VaskAnswer& answer)
{
    KelvoraNative::MutexLock lock(state_->mutex);
    state_->answer = answer;
}

void SimVaskService::SetAnswerFor(const std::string& name, const VaskAnswer& answer)
{
    KelvoraNative::MutexLock lock(state_->mutex);
    state_->answerFor[name] = answer;
}

void SimVaskService::SetTaskResult(int32_t task, int32_t code)
{
    KelvoraNative::MutexLock lock(state_->mutex);
    state_->taskResults[task] = code;
}

void SimVaskService::HoldAnswers(bool hold)
{
    KelvoraNative::MutexLock lock(state_->mutex);
    state_->hold = hold;
    // Wakes the worker to look at `hold` again. Answers that fell due during the hold go out one
    // after another on release, without a further delay.
    state_->changed.notify_all();
}

void SimVaskService::FailCall(const std::string& method, bool fail)
{
    KelvoraNative::MutexLock lock(state_->mutex);
    if (fail) {
        state_->failing.insert(method);
    } else {
        state_->failing.erase(method);
    }
}

bool SimVaskService::SendAnswer(const std::string& name, const VaskAnswer& answer)
{
    // Job id 0 lies outside the queued answers' ids, which count up from 1. This send bypasses the
    // queue and is not added to `answered`.
    return state_->endpoint->SendAnswer(name, answer, 0);
}

std::vector<uint8_t> SimVaskService::ProcessedJpeg(uint32_t width, uint32_t height)
{
    return MakeJpeg(static_cast<int>(width), static_cast<int>(height), true);
}

std::vector<uint8_t> SimVaskService::AnswerJpeg(const VaskAnswer& answer)
{
    // The pointer is tested, not the contents: an empty vector is sent as an empty JPEG rather
    // than replaced by the picture.
    if (answer.jpeg) return *answer.jpeg;
    return ProcessedJpeg(answer.width, answer.height);
}

bool SimVaskService::Die()
{
    {
        KelvoraNative::MutexLock lock(state_->mutex);
        state_->registered = false;
        // These tasks are dropped without being listed in `aborted`. Resources count as unloaded
        // too, so after a revival a start task has to come first again.
        state_->pending.clear();
        state_->record.resourcesLoaded = false;
    }
    return state_->endpoint->Kill();
}

bool SimVaskService::Revive()
{
    bool ok = state_->endpoint->Revive();
    KelvoraNative::MutexLock lock(state_->mutex);
    state_->registered = ok;
    return ok;
}

}  // namespace KelvoraSim
