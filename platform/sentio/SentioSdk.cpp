// The awareness SDK over an in-process service. One SdkState per process (this shared library is
// the only place it lives); it is never destroyed, so binder threads may use it during exit.
#include "sentio/SentioSdk.h"

#include <android/log.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "BinderThreads.h"
#include "sentio/testing/SentioTesting.h"

using android::IBinder;
using android::sp;
using android::wp;
using sentio::internal::BinderThreads;
using sentio::testing::ISentioService;
using sentio::testing::SentioCall;

namespace {

constexpr const char* kTag = "SentioSdk";

// The service's binder object for one life of the service.
class ServiceNode : public IBinder {};

// The mutex is not recursive and SameLife takes it, so the service's methods and the callbacks are
// called with it released. Functions ending in Locked expect the caller to hold it.
struct SdkState {
    std::mutex mutex;
    // Signalled by TakeForcedLocked for each counted call; WaitForCalls sleeps on it.
    std::condition_variable called;
    // State below is guarded by mutex.
    std::shared_ptr<ISentioService> service;
    // Kept apart from service because death leaves that pointer in place, which lets ReviveService
    // begin another life with the same object.
    bool alive = false;
    uint64_t life = 0;  // grows whenever the service starts, dies or is uninstalled
    sp<ServiceNode> node;
    std::vector<sp<IBinder::DeathRecipient>> recipients;
    // Keyed by the address of the library's callback. The proxy stored as the value holds that
    // callback strongly, so the address cannot be reused by another object while the entry exists.
    std::map<const ISceneChangeCallback*, sp<ISceneChangeCallback>> sceneProxies;
    std::map<const IHostingTaskCallback*, sp<IHostingTaskCallback>> taskProxies;
    // Results to answer in place of the real ones, used up front to back, one for each call of
    // that kind.
    std::map<SentioCall, std::deque<int32_t>> forced;
    std::map<SentioCall, size_t> calls;
};

SdkState& State()
{
    static SdkState* state = new SdkState();  // never destroyed
    return *state;
}

// True only for the life in which the proxy was made. After an install (life 1) and a restart
// (death makes it 2, the new start 3), a proxy made in life 1 stays silent although the service is
// alive again.
bool SameLife(uint64_t life)
{
    SdkState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.alive && state.life == life;
}

// What the service holds in place of the library's callback: a notice sent while the service's
// life lasts reaches the target on a binder thread.
class SceneProxy : public ISceneChangeCallback {
public:
    SceneProxy(sp<ISceneChangeCallback> target, uint64_t life) : target_(std::move(target)), life_(life) {}
    void notifySceneChanged(int32_t sceneId, int32_t second) override
    {
        // The life is checked when the notice is sent, not when it runs: a notice already queued
        // still reaches the callback after the service dies.
        if (!SameLife(life_)) {
            return;
        }
        // The callback's own address is the queue's target, so its notices keep their order even
        // when they come through different proxies. The lambda's strong reference keeps the
        // callback alive until the job has run.
        BinderThreads::Get().Post(target_.get(),
                                  [target = target_, sceneId, second] { target->notifySceneChanged(sceneId, second); });
    }

private:
    const sp<ISceneChangeCallback> target_;
    const uint64_t life_;
};

class TaskProxy : public IHostingTaskCallback {
public:
    TaskProxy(sp<IHostingTaskCallback> target, uint64_t life) : target_(std::move(target)), life_(life) {}
    void notifyStartTask() override
    {
        Send([](IHostingTaskCallback& target) { target.notifyStartTask(); });
    }
    void notifyPauseTask(const std::string& reason) override
    {
        // The reason is copied into the notice, since the service's string may be gone by the time
        // the binder thread runs it.
        Send([reason](IHostingTaskCallback& target) { target.notifyPauseTask(reason); });
    }
    void notifyStopTask(const std::string& reason) override
    {
        Send([reason](IHostingTaskCallback& target) { target.notifyStopTask(reason); });
    }

private:
    template <typename F>
    void Send(F notice)
    {
        if (SameLife(life_)) {
            // Start, pause and stop notices share one target and therefore arrive one at a time,
            // in the order they were posted.
            BinderThreads::Get().Post(target_.get(), [target = target_, notice] { notice(*target); });
        }
    }

    const sp<IHostingTaskCallback> target_;
    const uint64_t life_;
};

// Counts the call and answers a forced result if one is queued.
bool TakeForcedLocked(SdkState& state, SentioCall call, int32_t& result)
{
    // Counting comes before every check, so calls that are forced, refused for bad arguments or
    // made to a dead service count too.
    state.calls[call]++;
    state.called.notify_all();
    auto found = state.forced.find(call);
    // A used-up queue stays in the map as an empty entry, so both cases mean that nothing is
    // forced; result is then left untouched.
    if (found == state.forced.end() || found->second.empty()) {
        return false;
    }
    result = found->second.front();
    found->second.pop_front();
    return true;
}

// The live service for a forwarded call, or the code to answer instead.
std::shared_ptr<ISentioService> Enter(SentioCall call, bool argumentsValid, int32_t& result, uint64_t* life = nullptr)
{
    SdkState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    // The order decides which code wins. A null callback while the service is dead gives
    // SENTIO_ERR_BAD_VALUE, not SENTIO_ERR_DEAD_SERVICE, and a queued forced result overrides both
    // without reaching the service.
    if (TakeForcedLocked(state, call, result)) {
        return nullptr;
    }
    if (!argumentsValid) {
        result = SENTIO_ERR_BAD_VALUE;
        return nullptr;
    }
    if (!state.alive || !state.service) {
        result = SENTIO_ERR_DEAD_SERVICE;
        return nullptr;
    }
    // Read under the same lock as the service pointer, so the two belong together; Register later
    // uses the number to notice a death during its call.
    if (life != nullptr) {
        *life = state.life;
    }
    // The shared pointer keeps the service object alive for the caller after the lock is released,
    // even if Reset or InstallService replaces it meanwhile.
    return state.service;
}

// The proxy the service knows for `callback`; a fresh one (unknown to the service) otherwise.
template <typename Proxy, typename Callback>
sp<Callback> ProxyFor(std::map<const Callback*, sp<Callback>> SdkState::*proxies, const sp<Callback>& callback)
{
    SdkState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    auto found = (state.*proxies).find(callback.get());
    if (found != (state.*proxies).end()) {
        return found->second;
    }
    // The fresh proxy is not stored, so asking about an unregistered callback does not register
    // it. A failed allocation gives a null proxy, which TaskCall turns into SENTIO_ERR_BAD_VALUE.
    return sp<Callback>(new (std::nothrow) Proxy(callback, state.life));
}

template <typename Proxy, typename Callback, typename F>
int32_t Register(SentioCall call, std::map<const Callback*, sp<Callback>> SdkState::*proxies,
                 const sp<Callback>& callback, F forward)
{
    int32_t result = SENTIO_OK;
    uint64_t life = 0;
    auto service = Enter(call, callback != nullptr, result, &life);
    if (!service) {
        return result;
    }
    // The proxy carries the life seen by Enter. If the service dies before the forward below,
    // notices through this proxy are dropped.
    sp<Callback> proxy(new (std::nothrow) Proxy(callback, life));
    if (proxy == nullptr) {
        return SENTIO_ERR_BAD_VALUE;
    }
    // Runs without the lock, so the service may send a notice through the proxy during
    // registration. std::invoke lets forward be either a member function pointer of ISentioService
    // or a lambda taking the service first.
    result = std::invoke(forward, *service, proxy);
    if (result == SENTIO_OK) {
        SdkState& state = State();
        std::lock_guard<std::mutex> lock(state.mutex);
        // If the service died or restarted during the call, the maps now belong to another life
        // and the proxy must not enter them. Otherwise the entry is written, replacing an earlier
        // one for the same callback.
        if (state.life == life) {
            (state.*proxies)[callback.get()] = proxy;
        }
    }
    return result;
}

template <typename Callback, typename F>
int32_t Unregister(SentioCall call, std::map<const Callback*, sp<Callback>> SdkState::*proxies,
                   const sp<Callback>& callback, F forward)
{
    int32_t result = SENTIO_OK;
    auto service = Enter(call, callback != nullptr, result);
    if (!service) {
        return result;
    }
    sp<Callback> proxy;
    {
        SdkState& state = State();
        std::lock_guard<std::mutex> lock(state.mutex);
        auto found = (state.*proxies).find(callback.get());
        if (found == (state.*proxies).end()) {
            // The service is not asked about a callback without an entry. After a restart the maps
            // are empty, so a callback registered in the earlier life ends here until it is
            // registered again.
            return SENTIO_ERR_NOT_REGISTERED;
        }
        // The service has to be given the same proxy object it received at registration, not the
        // library's callback. The entry goes before the service is asked, so it stays removed even
        // if the service answers with a failure.
        proxy = found->second;
        (state.*proxies).erase(found);
    }
    return std::invoke(forward, *service, proxy);
}

// A call about a task callback the service may know.
template <typename F>
int32_t TaskCall(SentioCall call, const sp<IHostingTaskCallback>& callback, F forward)
{
    int32_t result = SENTIO_OK;
    auto service = Enter(call, callback != nullptr, result);
    if (!service) {
        return result;
    }
    // Unlike Unregister, a callback without an entry is still forwarded, under a fresh proxy, and
    // the service decides what to answer.
    sp<IHostingTaskCallback> proxy = ProxyFor<TaskProxy>(&SdkState::taskProxies, callback);
    return proxy == nullptr ? SENTIO_ERR_BAD_VALUE : std::invoke(forward, *service, proxy);
}

}  // namespace

namespace {

// The answer of a death-recipient call that is forced or has no recipient; false to go on.
bool RecipientRefusedLocked(SdkState& state, SentioCall call, const sp<IBinder::DeathRecipient>& recipient,
                            int32_t& result)
{
    if (TakeForcedLocked(state, call, result)) {
        return true;
    }
    // Set even when the function returns false, so a caller that goes on must return its own code
    // and not result.
    result = SENTIO_ERR_BAD_VALUE;
    return recipient == nullptr;
}

}  // namespace

int32_t SentioSdkRegisterServiceDeathRecipient(const sp<IBinder::DeathRecipient>& recipient)
{
    int32_t result = SENTIO_OK;
    SdkState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (RecipientRefusedLocked(state, SentioCall::RegisterServiceDeathRecipient, recipient, result)) {
        return result;
    }
    if (!state.alive) {
        return SENTIO_ERR_DEAD_SERVICE;
    }
    // Registering the same recipient again succeeds without a second entry, so it is told of a
    // death once. An entry lasts for one life: death takes the whole list, and a recipient that
    // wants the next death must register again.
    for (const auto& known : state.recipients) {
        if (known == recipient) {
            return SENTIO_OK;
        }
    }
    state.recipients.push_back(recipient);
    return SENTIO_OK;
}

int32_t SentioSdkUnregisterServiceDeathRecipient(const sp<IBinder::DeathRecipient>& recipient)
{
    int32_t result = SENTIO_OK;
    SdkState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (RecipientRefusedLocked(state, SentioCall::UnregisterServiceDeathRecipient, recipient, result)) {
        return result;
    }
    // There is no check that the service is alive. After a death the list is empty, so the answer
    // is SENTIO_ERR_NOT_REGISTERED rather than SENTIO_ERR_DEAD_SERVICE.
    for (auto it = state.recipients.begin(); it != state.recipients.end(); ++it) {
        if (*it == recipient) {
            state.recipients.erase(it);
            return SENTIO_OK;
        }
    }
    return SENTIO_ERR_NOT_REGISTERED;
}

int32_t SentioSdkRegisterSceneChangeCallback(const sp<ISceneChangeCallback>& callback)
{
    return Register<SceneProxy>(SentioCall::RegisterSceneChangeCallback, &SdkState::sceneProxies, callback,
                                &ISentioService::RegisterSceneChangeCallback);
}

int32_t SentioSdkUnregisterSceneChangeCallback(const sp<ISceneChangeCallback>& callback)
{
    return Unregister(SentioCall::UnregisterSceneChangeCallback, &SdkState::sceneProxies, callback,
                      &ISentioService::UnregisterSceneChangeCallback);
}

int32_t SentioSdkGetCurrentSceneInfo(int32_t* sceneId, int32_t* second)
{
    int32_t result = SENTIO_OK;
    auto service = Enter(SentioCall::GetCurrentSceneInfo, sceneId != nullptr && second != nullptr, result);
    if (!service) {
        return result;
    }
    // The service works on copies, so values it writes before failing do not reach the caller. The
    // copies start with the caller's values, which the service can therefore see.
    int32_t id = *sceneId;
    int32_t value = *second;
    result = service->GetCurrentSceneInfo(&id, &value);
    if (result == SENTIO_OK) {
        *sceneId = id;
        *second = value;
    }
    return result;
}

int32_t SentioSdkRegisterTask(const sp<IHostingTaskCallback>& callback, const SentioParams& params)
{
    // Capturing params by reference is enough because Register invokes the lambda before it
    // returns and does not keep it.
    return Register<TaskProxy>(SentioCall::RegisterTask, &SdkState::taskProxies, callback,
                               [&params](ISentioService& service, const sp<IHostingTaskCallback>& proxy) {
                                   return service.RegisterTask(proxy, params);
                               });
}

int32_t SentioSdkRequestStartTask(const sp<IHostingTaskCallback>& callback, const SentioParams& params)
{
    return TaskCall(SentioCall::RequestStartTask, callback,
                    [&params](ISentioService& service, const sp<IHostingTaskCallback>& proxy) {
                        return service.RequestStartTask(proxy, params);
                    });
}

int32_t SentioSdkUnregisterTask(const sp<IHostingTaskCallback>& callback)
{
    return Unregister(SentioCall::UnregisterTask, &SdkState::taskProxies, callback, &ISentioService::UnregisterTask);
}

int32_t SentioSdkReportTaskStartState(const sp<IHostingTaskCallback>& callback)
{
    return TaskCall(SentioCall::ReportTaskStartState, callback, &ISentioService::ReportTaskStartState);
}

int32_t SentioSdkReportTaskPauseState(const sp<IHostingTaskCallback>& callback)
{
    return TaskCall(SentioCall::ReportTaskPauseState, callback, &ISentioService::ReportTaskPauseState);
}

int32_t SentioSdkReportTaskFinishState(const sp<IHostingTaskCallback>& callback)
{
    return TaskCall(SentioCall::ReportTaskFinishState, callback, &ISentioService::ReportTaskFinishState);
}

int32_t SentioSdkCheckServiceValid()
{
    int32_t result = SENTIO_OK;
    SdkState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (TakeForcedLocked(state, SentioCall::CheckServiceValid, result)) {
        return result;
    }
    // Takes part in counting and forcing like the other calls, so a forced result can make a live
    // service look dead or a dead one look usable.
    return state.alive && state.service ? SENTIO_OK : SENTIO_ERR_DEAD_SERVICE;
}

namespace sentio::testing {

const char* ToString(SentioCall call)
{
    // With no default label a compiler can warn about an enumerator that has no case; a value
    // outside the enumeration falls through to "unknown".
    switch (call) {
        case SentioCall::RegisterServiceDeathRecipient: return "RegisterServiceDeathRecipient";
        case SentioCall::UnregisterServiceDeathRecipient: return "UnregisterServiceDeathRecipient";
        case SentioCall::RegisterSceneChangeCallback: return "RegisterSceneChangeCallback";
        case SentioCall::UnregisterSceneChangeCallback: return "UnregisterSceneChangeCallback";
        case SentioCall::GetCurrentSceneInfo: return "GetCurrentSceneInfo";
        case SentioCall::RegisterTask: return "RegisterTask";
        case SentioCall::RequestStartTask: return "RequestStartTask";
        case SentioCall::UnregisterTask: return "UnregisterTask";
        case SentioCall::ReportTaskStartState: return "ReportTaskStartState";
        case SentioCall::ReportTaskPauseState: return "ReportTaskPauseState";
        case SentioCall::ReportTaskFinishState: return "ReportTaskFinishState";
        case SentioCall::CheckServiceValid: return "CheckServiceValid";
    }
    return "unknown";
}

namespace {

// Starts a new life of the service: new binder object, nothing registered.
void StartLifeLocked(SdkState& state)
{
    state.alive = true;
    // Proxies from earlier lives fall silent from here on, because SameLife compares for equality.
    state.life++;
    state.node = sp<ServiceNode>(new (std::nothrow) ServiceNode());
    // After EndLifeLocked these are already empty. The clearing matters when InstallService
    // replaces a live service: its recipients are dropped without a death notice.
    state.recipients.clear();
    state.sceneProxies.clear();
    state.taskProxies.clear();
}

}  // namespace

void InstallService(std::shared_ptr<ISentioService> service)
{
    SdkState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.service = std::move(service);
    StartLifeLocked(state);
    __android_log_print(ANDROID_LOG_INFO, kTag, "awareness service installed");
}

namespace {

// Ends the service's life; the recipients to tell go to `told`.
bool EndLifeLocked(SdkState& state, std::vector<sp<IBinder::DeathRecipient>>& told,
                   std::map<const ISceneChangeCallback*, sp<ISceneChangeCallback>>& scenes,
                   std::map<const IHostingTaskCallback*, sp<IHostingTaskCallback>>& tasks, sp<ServiceNode>& node)
{
    // A service that is already dead has nobody left to tell, so a second KillService posts no
    // notices.
    if (!state.alive) {
        return false;
    }
    state.alive = false;
    // Death alone must change the number, since Register compares only life and would otherwise
    // store a proxy for a service that died during the call.
    state.life++;
    // The output containers come in empty, so each swap both hands over the entries and leaves the
    // state empty.
    told.swap(state.recipients);
    scenes.swap(state.sceneProxies);
    tasks.swap(state.taskProxies);
    node = state.node;
    return true;
}

// Kills the service, and with `revive` starts its next life before anyone is told.
void EndLife(bool revive)
{
    std::vector<sp<IBinder::DeathRecipient>> told;
    sp<ServiceNode> node;
    // The proxies go after the lock is released: they may hold the last reference to a callback.
    std::map<const ISceneChangeCallback*, sp<ISceneChangeCallback>> scenes;
    std::map<const IHostingTaskCallback*, sp<IHostingTaskCallback>> tasks;
    {
        SdkState& state = State();
        std::lock_guard<std::mutex> lock(state.mutex);
        // This returns before the revive step: RestartService does nothing to a dead service, and
        // ReviveService is the way to bring it back.
        if (!EndLifeLocked(state, told, scenes, tasks, node)) {
            return;
        }
        if (revive) {
            // Done under the same lock as the death, so no other call sees the service dead in
            // between, and a recipient that registers again from binderDied finds the new life.
            StartLifeLocked(state);
        }
    }
    __android_log_print(ANDROID_LOG_INFO, kTag, "awareness service died, %zu death recipients told", told.size());
    for (auto& recipient : told) {
        // Posted with the lock released and with the recipient as target. The job holds the dead
        // life's node strongly, so the weak pointer given to binderDied can still be promoted
        // during the call.
        BinderThreads::Get().Post(recipient.get(), [recipient, node] { recipient->binderDied(wp<IBinder>(node)); });
    }
}

}  // namespace

void KillService() { EndLife(false); }

void RestartService() { EndLife(true); }

void ReviveService()
{
    SdkState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    // Needs a service that was installed and then killed; before any install, or after Reset,
    // there is no object to start again.
    if (state.alive || !state.service) {
        return;
    }
    StartLifeLocked(state);
    __android_log_print(ANDROID_LOG_INFO, kTag, "awareness service back");
}

bool ServiceAlive()
{
    SdkState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.alive && state.service;
}

void ForceNextResult(SentioCall call, int32_t result, size_t times)
{
    SdkState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    // Appends to what is already queued: forcing -5 twice and then -7 once makes the next three
    // calls answer -5, -5 and -7. With times 0 nothing is added.
    state.forced[call].insert(state.forced[call].end(), times, result);
}

size_t CallCount(SentioCall call)
{
    SdkState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    // A call not made since the last Reset gets a new entry holding 0.
    return state.calls[call];
}

bool WaitForCalls(SentioCall call, size_t count, std::chrono::milliseconds timeout)
{
    SdkState& state = State();
    std::unique_lock<std::mutex> lock(state.mutex);
    // Compares the total since the last Reset, not the calls made during the wait, so it returns
    // at once when count was reached earlier. False means the timeout passed first.
    return state.called.wait_for(lock, timeout, [&] { return state.calls[call] >= count; });
}

size_t RegisteredDeathRecipients()
{
    SdkState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.recipients.size();
}

bool WaitBinderIdle(std::chrono::milliseconds timeout) { return BinderThreads::Get().WaitIdle(timeout); }

bool OnBinderThread() { return BinderThreads::OnBinderThread(); }

void Reset()
{
    // These locals take over the references and release them on return, after the lock is gone and
    // the wait below has ended, so destructors of callbacks and of the service do not run under
    // the mutex.
    std::shared_ptr<ISentioService> service;
    std::vector<sp<IBinder::DeathRecipient>> recipients;
    std::map<const ISceneChangeCallback*, sp<ISceneChangeCallback>> scenes;
    std::map<const IHostingTaskCallback*, sp<IHostingTaskCallback>> tasks;
    {
        SdkState& state = State();
        std::lock_guard<std::mutex> lock(state.mutex);
        service.swap(state.service);
        recipients.swap(state.recipients);
        scenes.swap(state.sceneProxies);
        tasks.swap(state.taskProxies);
        state.alive = false;
        // Raised before the wait, so old proxies stop posting and only notices already on their
        // way remain to be drained.
        state.life++;
        state.node.clear();
        state.forced.clear();
        state.calls.clear();
    }
    // Waits for queued notices to finish so that they do not run into whatever is set up next. The
    // result is ignored: after 30 seconds Reset returns even with work left.
    BinderThreads::Get().WaitIdle(std::chrono::seconds(30));
}

}  // namespace sentio::testing
