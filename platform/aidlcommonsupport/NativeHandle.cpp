/*
 * Both conversions rely on the native handle's single data array, descriptors first and integers
 * after them, and leave the source's own descriptors open.
 */
#include <aidlcommonsupport/NativeHandle.h>

#include <fcntl.h>
#include <unistd.h>

namespace android {

native_handle_t* dupFromAidl(const ::aidl::android::hardware::common::NativeHandle& handle)
{
    native_handle_t* result =
        native_handle_create(static_cast<int>(handle.fds.size()), static_cast<int>(handle.ints.size()));
    if (result == nullptr) return nullptr;
    for (size_t i = 0; i < handle.fds.size(); ++i) {
        int fd = handle.fds[i].get() < 0 ? -1 : fcntl(handle.fds[i].get(), F_DUPFD_CLOEXEC, 0);
        if (fd < 0) {
            // Only slots below i hold duplicates at this point: a failure at i = 2 closes data[0]
            // and data[1]. native_handle_delete frees the memory but closes no descriptor.
            for (size_t j = 0; j < i; ++j) close(result->data[j]);
            native_handle_delete(result);
            return nullptr;
        }
        result->data[i] = fd;
    }
    // With 2 descriptors and 3 integers, the integers land in data[2] to data[4].
    for (size_t i = 0; i < handle.ints.size(); ++i) result->data[handle.fds.size() + i] = handle.ints[i];
    return result;
}

::aidl::android::hardware::common::NativeHandle dupToAidl(const native_handle_t* handle)
{
    ::aidl::android::hardware::common::NativeHandle result;
    if (handle == nullptr) return result;
    for (int i = 0; i < handle->numFds; ++i) {
        // A failed fcntl still adds its -1 entry, so later descriptors keep their index.
        result.fds.emplace_back(fcntl(handle->data[i], F_DUPFD_CLOEXEC, 0));
    }
    for (int i = 0; i < handle->numInts; ++i) result.ints.push_back(handle->data[handle->numFds + i]);
    return result;
}

}  // namespace android
