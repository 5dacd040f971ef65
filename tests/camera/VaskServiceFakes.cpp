/*
 * Runs an in-process post-processing service over either AIDL or HIDL, so one test body can drive
 * both transports. Register creates a service object that shares a State with its fake: incoming
 * transactions are recorded there, and the fake's getters read them back under the same mutex.
 * Results go the other way, with Send turning a ResultShape into the transport's own types and
 * calling the callback the client handed to the service. Send therefore needs Register first and
 * then a client's registration, and returns false without them.
 */
#include "VaskServiceFakes.h"

#include <aidl/vendor/orvel/hardware/camera/vask/BnVaskService.h>
#include <android/binder_manager.h>
#include <cutils/native_handle.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vendor/orvel/hardware/camera/vask/1.0/IVaskService.h>

#include <cstring>
#include <mutex>

#include "camera/VaskAidlClient.h"
#include "camera/VaskHidlClient.h"
#include "kelvora_platform/testing/BinderNdkControl.h"
#include "kelvora_platform/testing/HidlControl.h"
#include "kelvora_platform/testing/ServiceControl.h"

namespace kelvora_test {

namespace control = kelvora::platform::testing;
namespace aidlvask = aidl::vendor::orvel::hardware::camera::vask;
namespace hidlvask = vendor::orvel::hardware::camera::vask::V1_0;

// Held through shared_ptr by the fake and its service object, so a service still referenced
// elsewhere can take calls after the fake is gone. Registering again passes the same State on, so
// the counts add up across services.
struct VaskServiceFake::State {
    mutable std::mutex mutex;
    int32_t code = 0;
    std::vector<SeenRequest> requests;
    int registrations = 0;
    int aborts = 0;
    int clears = 0;

    // Recording the request and reading the code under one lock means SetCode changes the answers
    // only of requests recorded after it.
    int32_t Seen(int32_t task, std::string name, int32_t priority)
    {
        std::lock_guard<std::mutex> lock(mutex);
        requests.push_back({task, std::move(name), priority});
        return code;
    }
    // The counter must be a field of this State, since only this mutex is taken. The mutex is not
    // recursive, so a caller already holding it has to increment directly, as both
    // RegisterCallback methods do.
    void Bump(int& counter)
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++counter;
    }
};

// Defined here because State is complete only in this file, while the header's initializer for
// state_ needs just the declaration.
std::shared_ptr<VaskServiceFake::State> VaskServiceFake::MakeState() { return std::make_shared<State>(); }

void VaskServiceFake::SetCode(int32_t code)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->code = code;
}
std::vector<SeenRequest> VaskServiceFake::Requests() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->requests;
}
int VaskServiceFake::Registrations() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->registrations;
}
int VaskServiceFake::Aborts() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->aborts;
}
int VaskServiceFake::Clears() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->clears;
}

// With the defaults the result is 4096 bytes: the 23-byte JPEG at offset 0, the id at 4088 and the
// length 23 at 4092, with zeros everywhere else. A JPEG longer than the buffer is cut, though the
// record still gives its full length unless blobLength overrides it.
std::string BufferBytes(const ResultShape& shape)
{
    // The claimed size only positions the record; bufferBytes alone sets the length. A sizeField
    // of 2048 in a 4096-byte buffer puts the id at 2040.
    const int32_t claimed = shape.sizeField.value_or(shape.bufferBytes);
    // Clamped because a negative count cast to size_t would ask for an enormous string.
    std::string bytes(static_cast<size_t>(std::max(shape.bufferBytes, 0)), '\0');
    std::memcpy(bytes.data(), shape.jpeg.data(), std::min(shape.jpeg.size(), bytes.size()));
    // Keeps both copies below inside the string: a claimed size of 4 would start before it and
    // 5000 would end past 4096, so neither gets a record.
    if (shape.blob && claimed >= 8 && claimed <= shape.bufferBytes) {
        const uint16_t id = 0x00FF;
        const uint32_t length = shape.blobLength.value_or(static_cast<uint32_t>(shape.jpeg.size()));
        std::memcpy(bytes.data() + claimed - 8, &id, sizeof(id));
        std::memcpy(bytes.data() + claimed - 4, &length, sizeof(length));
    }
    return bytes;
}

namespace {

// A memfd holding the buffer's bytes, or the descriptor the shape asks for instead.
int MakeBufferFd(const ResultShape& shape)
{
    // No file is made here, so this number is not the caller's to close.
    if (shape.fd == ResultShape::Fd::CLOSED) {
        return 1 << 20;  // far above any descriptor this process opens
    }
    // The caller owns this descriptor. Writing leaves the file offset at the end, so a reader must
    // map the file or seek back first.
    const int fd = memfd_create("vask-result", MFD_CLOEXEC);
    const std::string bytes = BufferBytes(shape);
    if (fd >= 0 && !bytes.empty()) {
        (void)!write(fd, bytes.data(), bytes.size());
    }
    return fd;
}

constexpr int32_t kWidth = 4096;

// The callback lives here and not in State, so a service made by a second Register starts without
// one while the counts carry on.
class AidlService : public aidlvask::BnVaskService {
public:
    explicit AidlService(std::shared_ptr<VaskServiceFake::State> state) : state_(std::move(state)) {}

    // The code travels in the out parameter beside an ok status, so a nonzero code reaches the
    // client as an answer and not as a failed transaction.
    ndk::ScopedAStatus TriggerTask(const aidlvask::VaskTaskRequest& request, int32_t* code) override
    {
        *code = state_->Seen(request.task, request.name, request.priority);
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus AbortTask() override
    {
        state_->Bump(state_->aborts);
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus ClearSerializeFiles() override
    {
        state_->Bump(state_->clears);
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus RegisterCallback(const std::shared_ptr<aidlvask::IVaskPostProcCallback>& cb) override
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        ++state_->registrations;
        callback_ = cb;
        return ndk::ScopedAStatus::ok();
    }
    // Hands out a copy taken under the lock, so Send makes its call with the mutex free and the
    // callback may call back into this service.
    std::shared_ptr<aidlvask::IVaskPostProcCallback> Callback()
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return callback_;
    }

private:
    std::shared_ptr<VaskServiceFake::State> state_;
    std::shared_ptr<aidlvask::IVaskPostProcCallback> callback_;
};

class AidlFake : public VaskServiceFake {
public:
    std::string Flavour() const override { return "Aidl"; }
    std::shared_ptr<KelvoraNative::IVaskClient> MakeClient() const override
    {
        return std::make_shared<KelvoraNative::VaskAidlClient>();
    }
    void Declare() override { control::DeclareAidl(Instance()); }
    void Register() override
    {
        Declare();
        // NDK binder objects keep their own reference count and have to be created with
        // SharedRefBase::make, not std::make_shared.
        service_ = ndk::SharedRefBase::make<AidlService>(state_);
        AServiceManager_addService(service_->asBinder().get(), Instance().c_str());
    }
    void Kill() override { control::KillAidl(Instance()); }
    void FailNextLink() override { control::FailNextLinkToDeath(STATUS_UNKNOWN_ERROR); }
    bool Send(const ResultShape& shape) override
    {
        auto cb = service_ ? service_->Callback() : nullptr;
        if (!cb) return false;
        aidlvask::QvPostProcResult result;
        result.name = shape.name;
        result.kStatus = static_cast<aidlvask::PostProcStatus>(shape.status);
        if (shape.withBuffer) {
            aidlvask::QvOutputBuffer buffer;
            // With NONE the buffer is still sent, but its handle has no descriptors. Otherwise the
            // handle takes the descriptor over.
            if (shape.fd != ResultShape::Fd::NONE) {
                buffer.handle.fds.emplace_back(MakeBufferFd(shape));
            }
            buffer.size = shape.sizeField.value_or(shape.bufferBytes);
            result.buffers.push_back(std::move(buffer));
        }
        if (shape.withDesc) {
            aidlvask::QvBufferDesc desc;
            desc.width = kWidth;
            desc.height = 1;
            desc.format = 0x21;  // blob
            desc.stride = kWidth;
            result.bufferDescs.push_back(desc);
        }
        if (shape.fd == ResultShape::Fd::CLOSED && !result.buffers.empty()) {
            (void)result.buffers[0].handle.fds[0].release();  // never owned
        }
        // Reports only whether the call went through, not what the client made of the result.
        return cb->NotifyCompleteEvent(result).isOk();
    }

private:
    static std::string Instance() { return std::string(aidlvask::IVaskService::descriptor) + "/default"; }
    std::shared_ptr<AidlService> service_;
};

class HidlService : public hidlvask::IVaskService {
public:
    explicit HidlService(std::shared_ptr<VaskServiceFake::State> state) : state_(std::move(state)) {}

    android::hardware::Return<int32_t> TriggerTask(const hidlvask::VaskTaskRequest& request) override
    {
        // Copying the name into a std::string keeps the record valid after the transaction's own
        // string is gone.
        return state_->Seen(request.task, request.name.c_str(), request.priority);
    }
    android::hardware::Return<void> AbortTask() override
    {
        state_->Bump(state_->aborts);
        return android::hardware::Void();
    }
    android::hardware::Return<void> ClearSerializeFiles() override
    {
        state_->Bump(state_->clears);
        return android::hardware::Void();
    }
    android::hardware::Return<void> RegisterCallback(const android::sp<hidlvask::IVaskPostProcCallback>& cb) override
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        ++state_->registrations;
        callback_ = cb;
        return android::hardware::Void();
    }
    android::sp<hidlvask::IVaskPostProcCallback> Callback()
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return callback_;
    }

private:
    std::shared_ptr<VaskServiceFake::State> state_;
    android::sp<hidlvask::IVaskPostProcCallback> callback_;
};

class HidlFake : public VaskServiceFake {
public:
    std::string Flavour() const override { return "Hidl"; }
    std::shared_ptr<KelvoraNative::IVaskClient> MakeClient() const override
    {
        return std::make_shared<KelvoraNative::VaskHidlClient>();
    }
    void Declare() override { control::DeclareHidl(hidlvask::IVaskService::descriptor, "cameravaskservice"); }
    void Register() override
    {
        Declare();
        service_ = new HidlService(state_);
        service_->registerAsService("cameravaskservice");
    }
    void Kill() override { control::KillHidl(hidlvask::IVaskService::descriptor, "cameravaskservice"); }
    void FailNextLink() override { control::FailNextHidlLinkToDeath(android::UNKNOWN_ERROR); }
    bool Send(const ResultShape& shape) override
    {
        auto cb = service_ != nullptr ? service_->Callback() : nullptr;
        if (cb == nullptr) return false;
        hidlvask::QvPostProcResult result;
        result.name = shape.name;
        result.kStatus = static_cast<hidlvask::PostProcStatus>(shape.status);
        // Declared outside the block because it is freed after the call: a hidl_handle built from
        // a raw pointer does not take ownership.
        native_handle_t* handle = nullptr;
        if (shape.withBuffer) {
            handle = native_handle_create(shape.fd == ResultShape::Fd::NONE ? 0 : 1, 0);
            if (shape.fd != ResultShape::Fd::NONE) handle->data[0] = MakeBufferFd(shape);
            hidlvask::QvOutputBuffer buffer;
            buffer.handle = android::hardware::hidl_handle(handle);
            buffer.size = shape.sizeField.value_or(shape.bufferBytes);
            result.buffers = std::vector<hidlvask::QvOutputBuffer>{buffer};
        }
        if (shape.withDesc) {
            hidlvask::QvBufferDesc desc;
            desc.width = kWidth;
            desc.height = 1;
            desc.format = 0x21;
            desc.stride = kWidth;
            result.bufferDescs = std::vector<hidlvask::QvBufferDesc>{desc};
        }
        const bool ok = cb->NotifyCompleteEvent(result).isOk();
        if (handle != nullptr) {
            // Closing reads the descriptors out of the handle, so it precedes the delete, which
            // frees only the structure. Only GOOD put a descriptor in it that is ours to close.
            if (shape.fd == ResultShape::Fd::GOOD) native_handle_close(handle);
            native_handle_delete(handle);
        }
        return ok;
    }

private:
    android::sp<HidlService> service_;
};

}  // namespace

// Takes the strings Flavour returns; anything but "Aidl" gives the HIDL fake. Nothing is declared
// or registered yet.
std::unique_ptr<VaskServiceFake> VaskServiceFake::Make(const std::string& flavour)
{
    if (flavour == "Aidl") return std::make_unique<AidlFake>();
    return std::make_unique<HidlFake>();
}

}  // namespace kelvora_test
