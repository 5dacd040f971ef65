// RAII holders of the NDK binder objects: SpAIBinder (a counted binder reference, copyable),
// ScopedAStatus, ScopedAIBinder_DeathRecipient and ScopedFileDescriptor (move-only owners).
// A holder is used by one thread at a time; the objects they hold are thread-safe.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <utility>

#include <android/binder_ibinder.h>
#include <android/binder_status.h>

namespace ndk {

// A non-null holder accounts for exactly one count of its AIBinder. Copies add one, moves carry it
// over and leave the source empty, and every release goes through set.
class SpAIBinder {
public:
    SpAIBinder() = default;
    // Takes over one reference the caller owns.
    explicit SpAIBinder(AIBinder* binder) : binder_(binder) {}
    // Lets nullptr be passed or returned where an SpAIBinder is expected, as the pointer
    // constructor is explicit.
    SpAIBinder(std::nullptr_t) {}
    SpAIBinder(const SpAIBinder& other) : binder_(other.binder_)
    {
        if (binder_ != nullptr) AIBinder_incStrong(binder_);
    }
    SpAIBinder(SpAIBinder&& other) noexcept : binder_(std::exchange(other.binder_, nullptr)) {}
    SpAIBinder& operator=(const SpAIBinder& other)
    {
        if (this != &other) {
            // The new reference is counted before set drops the old one. With two holders of one
            // binder the count goes 2, 3, 2 and the binder lives on.
            if (other.binder_ != nullptr) AIBinder_incStrong(other.binder_);
            set(other.binder_);
        }
        return *this;
    }
    SpAIBinder& operator=(SpAIBinder&& other) noexcept
    {
        if (this != &other) set(std::exchange(other.binder_, nullptr));
        return *this;
    }
    ~SpAIBinder() { set(nullptr); }

    AIBinder* get() const { return binder_; }
    // Drops the reference held and takes over `binder`'s one.
    void set(AIBinder* binder)
    {
        // The member changes first, so code that runs during the release already sees the new
        // value. The new pointer must bring its own reference, even when it equals the old one.
        AIBinder* old = std::exchange(binder_, binder);
        if (old != nullptr) AIBinder_decStrong(old);
    }
    explicit operator bool() const { return binder_ != nullptr; }
    // Compares handles, not nodes: two proxies made for the same service are unequal.
    bool operator==(const SpAIBinder& other) const { return binder_ == other.binder_; }
    bool operator!=(const SpAIBinder& other) const { return binder_ != other.binder_; }

private:
    AIBinder* binder_ = nullptr;
};

// Owns one resource and frees it with Destroy; move-only.
template <typename T, void (*Destroy)(T), T kDefault>
class ScopedAResource {
public:
    ScopedAResource() = default;
    explicit ScopedAResource(T value) : value_(value) {}
    ScopedAResource(const ScopedAResource&) = delete;
    ScopedAResource& operator=(const ScopedAResource&) = delete;
    ScopedAResource(ScopedAResource&& other) noexcept : value_(std::exchange(other.value_, kDefault)) {}
    ScopedAResource& operator=(ScopedAResource&& other) noexcept
    {
        if (this != &other) set(std::exchange(other.value_, kDefault));
        return *this;
    }
    ~ScopedAResource() { set(kDefault); }

    T get() const { return value_; }
    void set(T value)
    {
        // The new value is in place before the old one is freed, and kDefault, which stands for
        // holding nothing, is not passed to Destroy. The new value must not be the one already
        // held, as that one is destroyed here.
        T old = std::exchange(value_, value);
        if (old != kDefault) Destroy(old);
    }
    // Hands the resource to the caller, who must free it; the destructor then finds kDefault and
    // does nothing.
    T release() { return std::exchange(value_, kDefault); }

private:
    T value_ = kDefault;
};

namespace internal {
inline void DeleteStatus(AStatus* status) { AStatus_delete(status); }
inline void DeleteRecipient(AIBinder_DeathRecipient* recipient) { AIBinder_DeathRecipient_delete(recipient); }
// Wraps close because Destroy must return void; the result of close is dropped.
inline void CloseFd(int fd) { ::close(fd); }
}  // namespace internal

// Holds an AStatus that may be null after default construction, a move or a failed allocation. The
// accessors read null as a failed transaction with STATUS_UNKNOWN_ERROR, so a lost status is not
// taken for success.
class ScopedAStatus : public ScopedAResource<AStatus*, internal::DeleteStatus, nullptr> {
public:
    ScopedAStatus() = default;
    explicit ScopedAStatus(AStatus* status) : ScopedAResource(status) {}

    static ScopedAStatus ok() { return ScopedAStatus(AStatus_newOk()); }
    static ScopedAStatus fromExceptionCode(binder_exception_t exception)
    {
        return ScopedAStatus(AStatus_fromExceptionCode(exception));
    }
    static ScopedAStatus fromExceptionCodeWithMessage(binder_exception_t exception, const char* message)
    {
        return ScopedAStatus(AStatus_fromExceptionCodeWithMessage(exception, message));
    }
    static ScopedAStatus fromServiceSpecificError(int32_t serviceSpecific)
    {
        return ScopedAStatus(AStatus_fromServiceSpecificError(serviceSpecific));
    }
    static ScopedAStatus fromServiceSpecificErrorWithMessage(int32_t serviceSpecific, const char* message)
    {
        return ScopedAStatus(AStatus_fromServiceSpecificErrorWithMessage(serviceSpecific, message));
    }
    static ScopedAStatus fromStatus(binder_status_t status) { return ScopedAStatus(AStatus_fromStatus(status)); }

    // A status came back and it is ok.
    bool isOk() const { return get() != nullptr && AStatus_isOk(get()); }
    binder_exception_t getExceptionCode() const
    {
        return get() == nullptr ? EX_TRANSACTION_FAILED : AStatus_getExceptionCode(get());
    }
    int32_t getServiceSpecificError() const { return get() == nullptr ? 0 : AStatus_getServiceSpecificError(get()); }
    binder_status_t getStatus() const { return get() == nullptr ? STATUS_UNKNOWN_ERROR : AStatus_getStatus(get()); }
    // The text belongs to the held status and becomes invalid when this holder is reset, assigned
    // or destroyed.
    const char* getMessage() const { return get() == nullptr ? "" : AStatus_getMessage(get()); }
    std::string getDescription() const
    {
        if (get() == nullptr) return "(null status)";
        const char* text = AStatus_getDescription(get());
        if (text == nullptr) return "(no description)";
        // Copied into a string first, so that the C buffer can be freed before returning.
        std::string description(text);
        AStatus_deleteDescription(text);
        return description;
    }
};

// Destroying the holder deletes the recipient and with it all its links, so it must live as long
// as death notices are wanted.
class ScopedAIBinder_DeathRecipient
    : public ScopedAResource<AIBinder_DeathRecipient*, internal::DeleteRecipient, nullptr> {
public:
    ScopedAIBinder_DeathRecipient() = default;
    explicit ScopedAIBinder_DeathRecipient(AIBinder_DeathRecipient* recipient) : ScopedAResource(recipient) {}
};

class ScopedFileDescriptor : public ScopedAResource<int, internal::CloseFd, -1> {
public:
    ScopedFileDescriptor() = default;
    explicit ScopedFileDescriptor(int fd) : ScopedAResource(fd) {}
    // A new owner of a duplicate (close-on-exec); it holds -1 when this holds none or dup failed.
    ScopedFileDescriptor dup() const
    {
        // The failure value of fcntl, -1, is also kDefault, so a failed duplicate gives an empty
        // holder that closes nothing.
        return ScopedFileDescriptor(get() < 0 ? -1 : ::fcntl(get(), F_DUPFD_CLOEXEC, 0));
    }
};

}  // namespace ndk
