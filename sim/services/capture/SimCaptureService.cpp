// Implements the scripted capture service on top of one flavour's endpoint. Script calls go
// through Deliver or NotifyStatus to the endpoint and on to the library's listener; calls from the
// library arrive in CaptureCalls, which records them and decides whether they fail. State ties the
// two together and tracks whether the service is registered now and whether it ever was, which
// decides between a first registration and a revival.
#define LOG_TAG "SimCapture"

#include "sim/SimCaptureService.h"

#include <atomic>

#include "CaptureEndpoint.h"
#include "base/Log.h"
#include "kelvora_platform/testing/ServiceControl.h"
#include "sim/JpegPicture.h"

namespace KelvoraSim {

namespace {
constexpr int32_t kKindGenerative = 0;
constexpr int32_t kKindSerialization = 2;
// Has to equal the flavour's kRealJpeg: SendAsset compares the two and attaches the graphic buffer
// only when they match.
constexpr int32_t kKindRealJpeg = 3;
}  // namespace

bool CaptureCalls::OnRegister()
{
    KelvoraNative::MutexLock lock(mutex_);
    // Recorded before the failure is decided, so refused calls count too: after FailRegister(2),
    // three calls give false, false, true and registrations is 3.
    record_.calls.push_back("RegisterPreloListener");
    ++record_.registrations;
    changed_.notify_all();
    if (failRegister_ > 0) {
        --failRegister_;
        return false;
    }
    return true;
}

bool CaptureCalls::OnRelease()
{
    KelvoraNative::MutexLock lock(mutex_);
    record_.calls.push_back("ReleasePreloListener");
    ++record_.releases;
    changed_.notify_all();
    return !failRelease_;
}

void CaptureCalls::FailRegister(int times)
{
    KelvoraNative::MutexLock lock(mutex_);
    failRegister_ = times;
}

void CaptureCalls::FailRelease(bool fail)
{
    KelvoraNative::MutexLock lock(mutex_);
    failRelease_ = fail;
}

// Changes no field, but the lock matters: AcceptListener fills the slot outside mutex_, and a
// waiter that has just found it empty but is not yet asleep would miss a notification sent without
// the lock.
void CaptureCalls::NoteListener()
{
    KelvoraNative::MutexLock lock(mutex_);
    changed_.notify_all();
}

bool CaptureCalls::WaitForListener(std::chrono::milliseconds timeout, const std::function<bool()>& hasListener)
{
    KelvoraNative::MutexLock lock(mutex_);
    // The predicate runs with mutex_ held and is tested before sleeping, so an already registered
    // listener returns true at once. On timeout the result is its last value.
    return changed_.wait_for(lock.Unique(), timeout, hasListener);
}

CaptureRecord CaptureCalls::Record()
{
    KelvoraNative::MutexLock lock(mutex_);
    return record_;
}

struct SimCaptureService::State {
    SimFlavour flavour = SimFlavour::kAidl;
    std::shared_ptr<CaptureCalls> calls;
    std::unique_ptr<CaptureEndpoint> endpoint;
    std::atomic<int32_t> nextId{1};
    std::atomic<bool> registered{false};
    std::atomic<bool> everRegistered{false};
};

SimCaptureService::SimCaptureService(std::shared_ptr<State> state) : state_(std::move(state)) {}

std::shared_ptr<SimCaptureService> SimCaptureService::Start(SimFlavour flavour, Options options)
{
    auto state = std::make_shared<State>();
    state->flavour = flavour;
    state->calls = std::make_shared<CaptureCalls>();
    // The calls object must exist by now, since the endpoint's service object is built around it.
    state->endpoint =
        flavour == SimFlavour::kAidl ? MakeAidlCaptureEndpoint(state->calls) : MakeHidlCaptureEndpoint(state->calls);
    if (options.declare) {
        if (flavour == SimFlavour::kAidl) {
            kelvora::platform::testing::DeclareAidl(CaptureAidlInstance());
        } else {
            kelvora::platform::testing::DeclareHidl(CaptureHidlFqName(), CaptureHidlInstance());
        }
    }
    // Plain new, because make_shared cannot reach the private constructor.
    std::shared_ptr<SimCaptureService> service(new SimCaptureService(std::move(state)));
    // On failure the object is destroyed here; registered is still false, so its destructor kills
    // nothing.
    if (options.registerService && !service->Register()) return nullptr;
    return service;
}

SimCaptureService::~SimCaptureService()
{
    if (state_->registered.load()) Die();
}

SimFlavour SimCaptureService::Flavour() const { return state_->flavour; }

bool SimCaptureService::Register()
{
    if (state_->registered.load()) return true;
    // After a death the service object's node is dead: coming back needs a new one.
    bool ok = state_->everRegistered.load() ? state_->endpoint->Revive() : state_->endpoint->Register();
    // Stays true once set, so a failed revival is followed by another revival attempt and not by a
    // first registration of the dead object.
    state_->everRegistered.store(state_->everRegistered.load() || ok);
    if (!ok) KLOGE("cannot register the %s capture service", SimFlavourName(state_->flavour));
    // Keeps a true that another thread stored in the meantime, even when this attempt failed.
    state_->registered.store(ok || state_->registered.load());
    return ok;
}

bool SimCaptureService::WaitForListener(std::chrono::milliseconds timeout) const
{
    // The raw pointer is good for the whole wait, as state_ owns the endpoint.
    CaptureEndpoint* endpoint = state_->endpoint.get();
    bool ok = state_->calls->WaitForListener(timeout, [endpoint] { return endpoint->HasListener(); });
    if (!ok) KLOGE("no listener was registered within %lld ms", static_cast<long long>(timeout.count()));
    return ok;
}

bool SimCaptureService::HasListener() const { return state_->endpoint->HasListener(); }

CaptureRecord SimCaptureService::Record() const { return state_->calls->Record(); }

bool SimCaptureService::NotifyStatus(int32_t preloStatus) { return state_->endpoint->SendStatus(preloStatus); }

bool SimCaptureService::RegisterAsset(const CaptureAsset& asset, int32_t status)
{
    return Deliver(asset, kKindGenerative, DeliveryOptions{status, BufferFault::kNone});
}

bool SimCaptureService::DeliverJpeg(const CaptureAsset& asset, const DeliveryOptions& options)
{
    return Deliver(asset, kKindRealJpeg, options);
}

bool SimCaptureService::DeliverSerialization(const CaptureAsset& asset, int32_t status)
{
    return Deliver(asset, kKindSerialization, DeliveryOptions{status, BufferFault::kNone});
}

bool SimCaptureService::Deliver(const CaptureAsset& asset, int32_t kind, const DeliveryOptions& options)
{
    // Each delivery takes a new id, even one that fails to send: in a fresh service, a successful
    // Capture uses 1, 2 and 3 for its three records, which share the asset's name.
    return state_->endpoint->SendAsset(asset, kind, options, state_->nextId.fetch_add(1));
}

bool SimCaptureService::Capture(const CaptureAsset& asset)
{
    return RegisterAsset(asset) && DeliverJpeg(asset) && DeliverSerialization(asset);
}

std::vector<uint8_t> SimCaptureService::UnprocessedJpeg(const CaptureAsset& asset)
{
    // Tests the pointer, not the size: an empty vector is delivered as empty and no picture is
    // generated.
    if (asset.jpeg) return *asset.jpeg;
    return MakeJpeg(static_cast<int>(asset.width), static_cast<int>(asset.height), false);
}

void SimCaptureService::FailRegisterListener(int times) { state_->calls->FailRegister(times); }

void SimCaptureService::FailReleaseListener(bool fail) { state_->calls->FailRelease(fail); }

bool SimCaptureService::Die()
{
    // Cleared before the kill and whatever it returns, so the destructor does not kill a second
    // time and a later Register goes on to revive.
    state_->registered.store(false);
    return state_->endpoint->Kill();
}

bool SimCaptureService::Revive()
{
    bool ok = state_->endpoint->Revive();
    state_->registered.store(ok);
    return ok;
}

}  // namespace KelvoraSim
