// Value types of the HIDL runtime: hidl_string, hidl_vec<T>, hidl_handle, the death-recipient base
// and details::toHexString. Plain values, used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <cutils/native_handle.h>
#include <utils/RefBase.h>
#include <utils/StrongPointer.h>

namespace android {
namespace hidl::base::V1_0 {
// A forward declaration is enough for the wp<IBase> below, and including IBase.h would be circular
// because it includes this header.
struct IBase;
}  // namespace hidl::base::V1_0

namespace hardware {

// Wraps a std::string, so copies are deep and independent. The constructors turn null text into
// the empty string.
class hidl_string {
public:
    hidl_string() = default;
    hidl_string(const char* text) : value_(text == nullptr ? "" : text) {}
    // Keeps embedded NUL bytes: the text "a\0b" with length 3 has size 3, while the constructor
    // above stops at the first NUL and gives size 1. For null text the length is ignored.
    hidl_string(const char* text, size_t length) : value_(text == nullptr ? "" : std::string(text, length)) {}
    hidl_string(const std::string& text) : value_(text) {}

    const char* c_str() const { return value_.c_str(); }
    size_t size() const { return value_.size(); }
    bool empty() const { return value_.empty(); }
    operator std::string() const { return value_; }
    void clear() { value_.clear(); }
    // Copies the bytes, so the caller's buffer need not outlive this call.
    void setToExternal(const char* data, size_t size) { value_.assign(data == nullptr ? "" : data, size); }

    friend bool operator==(const hidl_string& a, const hidl_string& b) { return a.value_ == b.value_; }
    friend bool operator!=(const hidl_string& a, const hidl_string& b) { return a.value_ != b.value_; }
    friend bool operator<(const hidl_string& a, const hidl_string& b) { return a.value_ < b.value_; }
    friend std::ostream& operator<<(std::ostream& out, const hidl_string& s) { return out << s.value_; }

private:
    std::string value_;
};

// Wraps a std::vector, so copying copies the elements. Growing it with resize() or refilling it
// invalidates earlier pointers, references and iterators.
template <typename T>
class hidl_vec {
public:
    hidl_vec() = default;
    // Creates value-initialized elements: hidl_vec<int>(3) holds three zeros. With braces the
    // initializer list wins, so hidl_vec<int>{3} holds the single element 3.
    hidl_vec(size_t size) : items_(size) {}
    hidl_vec(std::initializer_list<T> items) : items_(items) {}
    hidl_vec(const std::vector<T>& items) : items_(items) {}
    hidl_vec(std::vector<T>&& items) : items_(std::move(items)) {}
    template <typename It>
    hidl_vec(It first, It last) : items_(first, last)
    {
    }

    size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    void resize(size_t size) { items_.resize(size); }
    T* data() { return items_.data(); }
    const T* data() const { return items_.data(); }
    // Not bounds-checked: i must be below size().
    T& operator[](size_t i) { return items_[i]; }
    const T& operator[](size_t i) const { return items_[i]; }
    auto begin() { return items_.begin(); }
    auto end() { return items_.end(); }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }
    operator std::vector<T>() const { return items_; }
    // Replaces the contents with copies of the elements, so later writes through the caller's
    // pointer do not show here. The source range must not lie inside this vector.
    void setToExternal(T* data, size_t size) { items_.assign(data, data + size); }

    friend bool operator==(const hidl_vec& a, const hidl_vec& b) { return a.items_ == b.items_; }
    friend bool operator!=(const hidl_vec& a, const hidl_vec& b) { return a.items_ != b.items_; }

private:
    std::vector<T> items_;
};

// A native handle: non-owning when made from a pointer; a copy clones the handle (duplicating its
// descriptors) and owns the clone. A clone that fails leaves the copy null.
class hidl_handle {
public:
    hidl_handle() = default;
    hidl_handle(std::nullptr_t) {}
    // Borrows the handle, which must stay valid for as long as this object is used.
    hidl_handle(const native_handle_t* handle) : handle_(handle), owns_(false) {}
    hidl_handle(const hidl_handle& other) { cloneFrom(other); }
    // Emptying the source leaves one owner, so the descriptors are closed once. A borrowed handle
    // stays borrowed after the move.
    hidl_handle(hidl_handle&& other) noexcept
        : handle_(std::exchange(other.handle_, nullptr)), owns_(std::exchange(other.owns_, false))
    {
    }
    hidl_handle& operator=(const hidl_handle& other)
    {
        // Without this check, self-assignment would free the handle first and then have nothing
        // left to clone.
        if (this != &other) {
            freeHandle();
            cloneFrom(other);
        }
        return *this;
    }
    hidl_handle& operator=(hidl_handle&& other) noexcept
    {
        if (this != &other) {
            freeHandle();
            handle_ = std::exchange(other.handle_, nullptr);
            owns_ = std::exchange(other.owns_, false);
        }
        return *this;
    }
    // Borrows like the pointer constructor, after releasing a previously owned handle.
    hidl_handle& operator=(const native_handle_t* handle)
    {
        setTo(handle, false);
        return *this;
    }
    ~hidl_handle() { freeHandle(); }

    // Takes `handle`; with `shouldOwn` it is closed and deleted with this object.
    void setTo(const native_handle_t* handle, bool shouldOwn = false)
    {
        freeHandle();
        handle_ = handle;
        owns_ = shouldOwn;
    }
    // Ownership stays here: the pointer is good until this object is reassigned, reset or
    // destroyed, and the caller must not close it if this object owns it.
    const native_handle_t* getNativeHandle() const { return handle_; }
    operator const native_handle_t*() const { return handle_; }
    const native_handle_t* operator->() const { return handle_; }

private:
    // Overwrites both fields without releasing anything, so an old handle must be freed before the
    // call, as the copy assignment does.
    void cloneFrom(const hidl_handle& other)
    {
        handle_ = other.handle_ == nullptr ? nullptr : native_handle_clone(other.handle_);
        // Taken from the result rather than the source, so neither a null source nor a failed
        // clone is marked as owned.
        owns_ = handle_ != nullptr;
    }
    void freeHandle()
    {
        if (owns_ && handle_ != nullptr) {
            native_handle_t* owned = const_cast<native_handle_t*>(handle_);
            // Closing comes first because it reads the descriptors out of the structure that the
            // delete then frees.
            native_handle_close(owned);
            native_handle_delete(owned);
        }
        // Resetting both fields makes a second call harmless and leaves the object ready to take a
        // new handle.
        handle_ = nullptr;
        owns_ = false;
    }

    const native_handle_t* handle_ = nullptr;
    bool owns_ = false;
};

// Told on a binder thread when a service linked with IBase::linkToDeath dies.
struct hidl_death_recipient : virtual public RefBase {
    // `who` is weak, so promote it and check for null before using it.
    virtual void serviceDied(uint64_t cookie, const wp<hidl::base::V1_0::IBase>& who) = 0;
};

namespace details {

// "0x" (with prefix) and the value in lower-case hexadecimal: 7 gives "0x7", 30 gives "0x1e".
template <typename T>
std::string toHexString(T value, bool prefix = true)
{
    std::ostringstream out;
    if (prefix) out << "0x";
    // The branch must be constexpr: underlying_type_t is not valid for a T that is not an enum, so
    // that code may not be instantiated for one.
    if constexpr (std::is_enum_v<T>) {
        using Unsigned = std::make_unsigned_t<std::underlying_type_t<T>>;
        out << std::hex << static_cast<uint64_t>(static_cast<Unsigned>(value));
    } else {
        // Going through the unsigned type of the same width stops sign extension: int8_t -1 gives
        // "0xff", not sixteen f digits. Widening to uint64_t makes the stream print a number even
        // for character types, so uint8_t 65 gives "0x41" and not "A".
        out << std::hex << static_cast<uint64_t>(static_cast<std::make_unsigned_t<T>>(value));
    }
    return out.str();
}

}  // namespace details
}  // namespace hardware
}  // namespace android
