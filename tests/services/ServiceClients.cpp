#include "ServiceClients.h"

#include <aidl/vendor/orvel/hardware/camera/cfgsvr/BnRegistryPreloListener.h>
#include <aidl/vendor/orvel/hardware/camera/cfgsvr/IQvCamCfgSvr.h>
#include <aidl/vendor/orvel/hardware/camera/vask/BnVaskPostProcCallback.h>
#include <aidl/vendor/orvel/hardware/camera/vask/IVaskService.h>
#include <aidlcommonsupport/NativeHandle.h>
#include <android/binder_manager.h>
#include <sys/mman.h>
#include <ui/GraphicBufferMapper.h>
#include <vendor/orvel/hardware/camera/cfgsvr/1.4/IQvCamCfgSvr.h>
#include <vendor/orvel/hardware/camera/vask/1.0/IVaskService.h>

#include <atomic>
#include <cstring>

#include "kelvora_platform/testing/ServiceControl.h"

namespace kelvora_test {

namespace acfg = ::aidl::vendor::orvel::hardware::camera::cfgsvr;
namespace avask = ::aidl::vendor::orvel::hardware::camera::vask;
namespace hcfg = ::vendor::orvel::hardware::camera::cfgsvr::V1_4;
namespace hvask = ::vendor::orvel::hardware::camera::vask::V1_0;
using ::android::sp;
using ::android::hardware::Return;

void Inbox::Add(const Delivery& delivery)
{
    KelvoraNative::MutexLock lock(mutex_);
    deliveries_.push_back(delivery);
    // Looks at the calling thread, so it must run inside the incoming call itself. Once one call
    // arrives on another kind of thread, the flag stays false for the life of the inbox.
    allOnBinder_ = allOnBinder_ && kelvora::platform::testing::OnBinderThread();
    changed_.notify_all();
}

void Inbox::AddStatus(int32_t status)
{
    KelvoraNative::MutexLock lock(mutex_);
    statuses_.push_back(status);
    allOnBinder_ = allOnBinder_ && kelvora::platform::testing::OnBinderThread();
    // WaitFor counts deliveries only; a waiter woken by a status checks its condition again and
    // goes back to sleep.
    changed_.notify_all();
}

bool Inbox::WaitFor(size_t deliveries, std::chrono::milliseconds timeout)
{
    KelvoraNative::MutexLock lock(mutex_);
    // Counts everything received since the inbox was created, as nothing removes entries: with
    // three deliveries already in, WaitFor(3) returns true at once. False means the time ran out
    // first.
    return changed_.wait_for(lock.Unique(), timeout, [&] {
        // Thread-safety analysis treats the lambda as a function of its own and does not know that
        // wait_for calls it with the lock held.
        mutex_.AssertHeld();
        return deliveries_.size() >= deliveries;
    });
}

std::vector<Delivery> Inbox::Deliveries()
{
    KelvoraNative::MutexLock lock(mutex_);
    // A copy taken under the lock, so the caller can walk through it while further calls arrive.
    return deliveries_;
}

std::vector<int32_t> Inbox::Statuses()
{
    KelvoraNative::MutexLock lock(mutex_);
    return statuses_;
}

bool Inbox::AllOnBinderThreads()
{
    KelvoraNative::MutexLock lock(mutex_);
    return allOnBinder_;
}

BufferOutcome ReadBuffer(const native_handle_t* handle, int32_t size, bool haveDescription, KelvoraSim::JpegInfo* jpeg)
{
    if (!haveDescription) return BufferOutcome::kNoDescription;
    buffer_handle_t imported = nullptr;
    if (android::GraphicBufferMapper::get().importBuffer(handle, 1, 1, 1, 0x21, 0, 1, &imported) != android::OK) {
        return BufferOutcome::kNotImportable;
    }
    BufferOutcome outcome = BufferOutcome::kNotMappable;
    void* map = mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, imported->data[0], 0);
    if (map != MAP_FAILED) {
        const auto* bytes = static_cast<const uint8_t*>(map);
        uint16_t id = 0;
        uint32_t length = 0;
        memcpy(&id, bytes + size - 8, sizeof(id));
        memcpy(&length, bytes + size - 4, sizeof(length));
        if (id != 0x00FF || length > static_cast<uint32_t>(size - 8)) {
            outcome = BufferOutcome::kBadBlobRecord;
        } else {
            outcome = KelvoraSim::InspectJpeg(bytes, length, jpeg) ? BufferOutcome::kJpeg : BufferOutcome::kNotAJpeg;
        }
        munmap(map, static_cast<size_t>(size));
    }
    android::GraphicBufferMapper::get().freeBuffer(imported);
    return outcome;
}

namespace {

// Leaves buffer at kNone, which remains the outcome when a call brings no buffer.
Delivery MakeDelivery(std::string name, int32_t kind, int32_t status)
{
    Delivery delivery;
    delivery.name = std::move(name);
    delivery.kind = kind;
    delivery.status = status;
    return delivery;
}

// A template because the flavours use different list and handle types; toHandle hides how each
// obtains a native handle. Only the first buffer is read, and further ones are ignored.
template <class Buffers, class Descs, class ToHandle>
void ReadFirst(const Buffers& buffers, const Descs& descs, ToHandle toHandle, Delivery* delivery)
{
    if (buffers.size() == 0) return;
    const native_handle_t* handle = toHandle(buffers[0]);
    // A null handle is reported as kNotImportable even if the description is missing too, because
    // ReadBuffer is not called then.
    delivery->buffer = handle == nullptr ? BufferOutcome::kNotImportable
                                         : ReadBuffer(handle, buffers[0].size, descs.size() > 0, &delivery->jpeg);
}

std::atomic<int>* DeathCounter(void* cookie) { return static_cast<std::atomic<int>*>(cookie); }
// The NDK takes a plain function and a cookie; the cookie is the address of the client's deaths_
// counter.
void CountDeath(void* cookie) { DeathCounter(cookie)->fetch_add(1); }

// HIDL reports a death to an object, so the count lives in the recipient itself and the link's
// cookie stays unused at 0.
struct HidlDeathCounter : public ::android::hardware::hidl_death_recipient {
    void serviceDied(uint64_t, const ::android::wp<::android::hidl::base::V1_0::IBase>&) override
    {
        deaths.fetch_add(1);
    }
    std::atomic<int> deaths{0};
};

// --- capture, AIDL
class AidlListener : public acfg::BnRegistryPreloListener {
public:
    // The inbox is borrowed: the client that owns it must outlive any call still on its way to
    // this listener.
    explicit AidlListener(Inbox* inbox) : inbox_(inbox) {}
    ::ndk::ScopedAStatus NotifyPreloStatus(acfg::PreloStatus status) override
    {
        inbox_->AddStatus(static_cast<int32_t>(status));
        return ::ndk::ScopedAStatus::ok();
    }
    ::ndk::ScopedAStatus RegisterAsset(const acfg::AssetInfo& info) override
    {
        Delivery delivery = MakeDelivery(info.name, static_cast<int32_t>(info.kind), static_cast<int32_t>(info.status));
        native_handle_t* dup = nullptr;
        // dupFromAidl creates a new handle with duplicated descriptors that belongs to this
        // method. The lambda stores it in dup on the way through, so it can be released after the
        // read; with an empty buffer list dup stays null.
        ReadFirst(
            info.buffers, info.bufferDescs,
            [&](const avask::QvOutputBuffer& b) { return dup = android::dupFromAidl(b.handle); }, &delivery);
        if (dup != nullptr) {
            // Closing releases the descriptors and deleting frees the handle structure; leaving
            // out either one leaks.
            native_handle_close(dup);
            native_handle_delete(dup);
        }
        // Added last, so a test woken by the inbox finds the buffer outcome already filled in.
        inbox_->Add(delivery);
        return ::ndk::ScopedAStatus::ok();
    }

private:
    Inbox* inbox_;
};

class AidlCaptureClient : public CaptureClient {
public:
    explicit AidlCaptureClient(::ndk::SpAIBinder binder)
        : binder_(std::move(binder)),
          service_(acfg::IQvCamCfgSvr::fromBinder(binder_)),
          recipient_(AIBinder_DeathRecipient_new(CountDeath))
    {
        // Passes the address of a member as cookie, so the client must stay where it is in memory
        // while the link exists.
        AIBinder_linkToDeath(binder_.get(), recipient_.get(), &deaths_);
    }
    bool RegisterListener() override
    {
        // Every attempt makes a new listener and drops this client's reference to the previous
        // one, even if the service then refuses the registration.
        listener_ = ::ndk::SharedRefBase::make<AidlListener>(&inbox);
        return service_->RegisterPreloListener(listener_).isOk();
    }
    bool ReleaseListener() override { return service_->ReleasePreloListener().isOk(); }
    int Deaths() override { return deaths_.load(); }

private:
    std::atomic<int> deaths_{0};  // the death link's cookie: declared before the link is made
    ::ndk::SpAIBinder binder_;
    // Declared after binder_ because members are initialised in declaration order and this one is
    // made from the binder.
    std::shared_ptr<acfg::IQvCamCfgSvr> service_;
    ::ndk::ScopedAIBinder_DeathRecipient recipient_;
    std::shared_ptr<AidlListener> listener_;
};

// --- capture, HIDL
class HidlListener : public hcfg::IRegistryPreloListener {
public:
    explicit HidlListener(Inbox* inbox) : inbox_(inbox) {}
    Return<void> NotifyPreloStatus(hcfg::PreloStatus status) override
    {
        inbox_->AddStatus(static_cast<int32_t>(status));
        return ::android::hardware::Void();
    }
    Return<void> RegisterAsset(const hcfg::AssetInfo& info) override
    {
        Delivery delivery = MakeDelivery(info.name, static_cast<int32_t>(info.kind), static_cast<int32_t>(info.status));
        // getNativeHandle only lends the handle, which belongs to the call's arguments, so there
        // is nothing to close here and the read must end before the method returns.
        ReadFirst(
            info.buffers, info.bufferDescs, [](const hvask::QvOutputBuffer& b) { return b.handle.getNativeHandle(); },
            &delivery);
        inbox_->Add(delivery);
        return ::android::hardware::Void();
    }

private:
    Inbox* inbox_;
};

class HidlCaptureClient : public CaptureClient {
public:
    explicit HidlCaptureClient(sp<hcfg::IQvCamCfgSvr> service)
        : service_(std::move(service)), recipient_(new HidlDeathCounter())
    {
        // isOk marks the Return as checked; HIDL aborts the process when a failed Return is
        // destroyed unchecked. The answer itself is not used.
        service_->linkToDeath(recipient_, 0).isOk();
    }
    bool RegisterListener() override
    {
        listener_ = new HidlListener(&inbox);
        return service_->RegisterPreloListener(listener_).isOk();
    }
    bool ReleaseListener() override { return service_->ReleasePreloListener().isOk(); }
    int Deaths() override { return recipient_->deaths.load(); }

private:
    sp<hcfg::IQvCamCfgSvr> service_;
    sp<HidlDeathCounter> recipient_;
    sp<HidlListener> listener_;
};

// --- post-processing, AIDL
class AidlCallback : public avask::BnVaskPostProcCallback {
public:
    explicit AidlCallback(Inbox* inbox) : inbox_(inbox) {}
    ::ndk::ScopedAStatus NotifyCompleteEvent(const avask::QvPostProcResult& result) override
    {
        // Post-processing results carry no kind, so -1 is recorded, the same value as the default
        // in Delivery.
        Delivery delivery = MakeDelivery(result.name, -1, static_cast<int32_t>(result.kStatus));
        native_handle_t* dup = nullptr;
        ReadFirst(
            result.buffers, result.bufferDescs,
            [&](const avask::QvOutputBuffer& b) { return dup = android::dupFromAidl(b.handle); }, &delivery);
        if (dup != nullptr) {
            native_handle_close(dup);
            native_handle_delete(dup);
        }
        inbox_->Add(delivery);
        return ::ndk::ScopedAStatus::ok();
    }

private:
    Inbox* inbox_;
};

class AidlVaskClient : public VaskClient {
public:
    explicit AidlVaskClient(::ndk::SpAIBinder binder)
        : binder_(std::move(binder)),
          service_(avask::IVaskService::fromBinder(binder_)),
          recipient_(AIBinder_DeathRecipient_new(CountDeath))
    {
        AIBinder_linkToDeath(binder_.get(), recipient_.get(), &deaths_);
    }
    // Works like the capture registration: the callback is held here and writes to this client's
    // inbox.
    bool RegisterCallback() override
    {
        callback_ = ::ndk::SharedRefBase::make<AidlCallback>(&inbox);
        return service_->RegisterCallback(callback_).isOk();
    }
    bool Trigger(int32_t task, const std::string& name, int32_t* code) override
    {
        return service_->TriggerTask({task, name, 0}, code).isOk();
    }
    bool Abort() override { return service_->AbortTask().isOk(); }
    int Deaths() override { return deaths_.load(); }

private:
    std::atomic<int> deaths_{0};
    ::ndk::SpAIBinder binder_;
    std::shared_ptr<avask::IVaskService> service_;
    ::ndk::ScopedAIBinder_DeathRecipient recipient_;
    std::shared_ptr<AidlCallback> callback_;
};

// --- post-processing, HIDL
class HidlCallback : public hvask::IVaskPostProcCallback {
public:
    explicit HidlCallback(Inbox* inbox) : inbox_(inbox) {}
    Return<void> NotifyCompleteEvent(const hvask::QvPostProcResult& result) override
    {
        Delivery delivery = MakeDelivery(result.name, -1, static_cast<int32_t>(result.kStatus));
        ReadFirst(
            result.buffers, result.bufferDescs,
            [](const hvask::QvOutputBuffer& b) { return b.handle.getNativeHandle(); }, &delivery);
        inbox_->Add(delivery);
        return ::android::hardware::Void();
    }

private:
    Inbox* inbox_;
};

class HidlVaskClient : public VaskClient {
public:
    explicit HidlVaskClient(sp<hvask::IVaskService> service)
        : service_(std::move(service)), recipient_(new HidlDeathCounter())
    {
        service_->linkToDeath(recipient_, 0).isOk();
    }
    bool RegisterCallback() override
    {
        callback_ = new HidlCallback(&inbox);
        return service_->RegisterCallback(callback_).isOk();
    }
    bool Trigger(int32_t task, const std::string& name, int32_t* code) override
    {
        Return<int32_t> ret = service_->TriggerTask({task, name, 0});
        // The value of a Return may only be taken after a successful transaction, so on failure
        // *code keeps what the caller put there.
        if (!ret.isOk()) return false;
        *code = ret;
        return true;
    }
    bool Abort() override { return service_->AbortTask().isOk(); }
    int Deaths() override { return recipient_->deaths.load(); }

private:
    sp<hvask::IVaskService> service_;
    sp<HidlDeathCounter> recipient_;
    sp<HidlCallback> callback_;
};

}  // namespace

std::unique_ptr<CaptureClient> CaptureClient::Connect(SimFlavour flavour)
{
    if (flavour == SimFlavour::kAidl) {
        // An AIDL service is registered under its interface descriptor plus an instance name, here
        // "default".
        std::string instance = std::string(acfg::IQvCamCfgSvr::descriptor) + "/default";
        ::ndk::SpAIBinder binder(AServiceManager_waitForService(instance.c_str()));
        // fromBinder gives null for a missing binder or one of another interface. Testing it here
        // means the constructor can use its own result without a check.
        if (acfg::IQvCamCfgSvr::fromBinder(binder) == nullptr) return nullptr;
        return std::make_unique<AidlCaptureClient>(binder);
    }
    // HIDL looks up by interface type and instance name, so the name alone is enough here.
    sp<hcfg::IQvCamCfgSvr> service = hcfg::IQvCamCfgSvr::getService("orvel.camera.cfgsvr");
    if (service == nullptr) return nullptr;
    return std::make_unique<HidlCaptureClient>(service);
}

std::unique_ptr<VaskClient> VaskClient::Connect(SimFlavour flavour)
{
    if (flavour == SimFlavour::kAidl) {
        std::string instance = std::string(avask::IVaskService::descriptor) + "/default";
        ::ndk::SpAIBinder binder(AServiceManager_waitForService(instance.c_str()));
        // waitForService blocks until the service is registered, so a test has to start the
        // service before it connects.
        if (avask::IVaskService::fromBinder(binder) == nullptr) return nullptr;
        return std::make_unique<AidlVaskClient>(binder);
    }
    sp<hvask::IVaskService> service = hvask::IVaskService::getService("cameravaskservice");
    if (service == nullptr) return nullptr;
    return std::make_unique<HidlVaskClient>(service);
}

}  // namespace kelvora_test
