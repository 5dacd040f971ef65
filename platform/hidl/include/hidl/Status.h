// Transaction results of the HIDL runtime. A Return<T> carries the transport status and, when it
// is ok, the value. As on a device, a failed Return that nobody checked (isOk, isDeadObject,
// withDefault) aborts the process when it is destroyed, and reading the value of a failed Return
// aborts too. Used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include <utils/Errors.h>

namespace android::hardware {

class Status {
public:
    enum Exception : int32_t {
        EX_NONE = 0,
        EX_SECURITY = -1,
        EX_BAD_PARCELABLE = -2,
        EX_ILLEGAL_ARGUMENT = -3,
        EX_NULL_POINTER = -4,
        EX_ILLEGAL_STATE = -5,
        EX_NETWORK_MAIN_THREAD = -6,
        EX_UNSUPPORTED_OPERATION = -7,
        EX_HAS_REPLY_HEADER = -128,
        EX_TRANSACTION_FAILED = -129,
    };

    Status() = default;
    static Status ok() { return Status(); }
    static Status fromExceptionCode(int32_t exception, const char* message = nullptr)
    {
        return Status(exception, exception == EX_TRANSACTION_FAILED ? UNKNOWN_ERROR : OK, message);
    }
    // OK gives an ok status; anything else a failed transaction carrying it.
    static Status fromStatusT(status_t status)
    {
        return status == OK ? Status() : Status(EX_TRANSACTION_FAILED, status, nullptr);
    }

    bool isOk() const { return exception_ == EX_NONE; }
    int32_t exceptionCode() const { return exception_; }
    status_t transactionError() const { return exception_ == EX_TRANSACTION_FAILED ? error_ : OK; }
    std::string description() const;

private:
    Status(int32_t exception, status_t error, const char* message)
        : exception_(exception), error_(error), message_(message == nullptr ? "" : message)
    {
    }

    int32_t exception_ = EX_NONE;
    status_t error_ = OK;
    std::string message_;
};

namespace details {

// Logs `what` and aborts: the platform's answer to an unchecked failed transaction.
[[noreturn]] void AbortUncheckedReturn(const Status& status, const char* what);

class return_status {
public:
    return_status() = default;
    return_status(const Status& status) : status_(status) {}
    return_status(const return_status&) = delete;
    return_status& operator=(const return_status&) = delete;
    return_status(return_status&& other) noexcept
        : status_(std::move(other.status_)), checked_(std::exchange(other.checked_, true))
    {
    }
    return_status& operator=(return_status&& other) noexcept
    {
        if (this != &other) {
            assertOk("unchecked failed Return overwritten");
            status_ = std::move(other.status_);
            checked_ = std::exchange(other.checked_, true);
        }
        return *this;
    }
    ~return_status() { assertOk("unchecked failed Return destroyed"); }

    bool isOk() const
    {
        checked_ = true;
        return status_.isOk();
    }
    bool isDeadObject() const
    {
        checked_ = true;
        return status_.transactionError() == DEAD_OBJECT;
    }
    std::string description() const { return status_.description(); }
    const Status& status() const { return status_; }

protected:
    void assertOk(const char* what) const
    {
        if (!checked_ && !status_.isOk()) AbortUncheckedReturn(status_, what);
    }
    void assertReadable() const
    {
        if (!status_.isOk()) AbortUncheckedReturn(status_, "value of a failed Return read");
        checked_ = true;
    }

private:
    Status status_;
    mutable bool checked_ = false;
};

}  // namespace details

template <typename T>
class Return : public details::return_status {
public:
    Return(T value) : return_status(), value_(std::move(value)) {}
    Return(const Status& status) : return_status(status), value_() {}
    Return(Return&&) noexcept = default;
    Return& operator=(Return&&) noexcept = default;

    // The value; aborts when the transaction failed.
    operator T() const
    {
        assertReadable();
        return value_;
    }
    T withDefault(T fallback) const { return isOk() ? value_ : fallback; }

private:
    T value_;
};

template <>
class Return<void> : public details::return_status {
public:
    Return() : return_status() {}
    Return(const Status& status) : return_status(status) {}
    Return(Return&&) noexcept = default;
    Return& operator=(Return&&) noexcept = default;
};

inline Return<void> Void() { return Return<void>(); }

}  // namespace android::hardware
