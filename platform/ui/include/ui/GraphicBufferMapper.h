// The process's graphic buffer mapper. importBuffer makes the process's own handle of a buffer
// that arrived from another side (a clone of the raw handle, duplicating its descriptors) and
// tracks it; freeBuffer closes and deletes an imported handle. The buffer's memory is reached with
// mmap on the handle's first descriptor. Reached through get(); never destroyed; thread-safe.
#pragma once

#include <cstdint>

#include <cutils/native_handle.h>
#include <ui/PixelFormat.h>
#include <utils/Errors.h>

namespace android {

class GraphicBufferMapper {
public:
    static GraphicBufferMapper& get();

    // BAD_VALUE (with a log line) for a null handle, a handle without descriptors or a closed
    // descriptor; NO_MEMORY when the clone fails; else OK with *outHandle set.
    status_t importBuffer(const native_handle_t* rawHandle, uint32_t width, uint32_t height, uint32_t layerCount,
                          PixelFormat format, uint64_t usage, uint32_t stride, buffer_handle_t* outHandle);
    // OK for a handle that importBuffer returned; BAD_VALUE (with a log line) for any other.
    status_t freeBuffer(buffer_handle_t handle);

private:
    GraphicBufferMapper() = default;
};

}  // namespace android
