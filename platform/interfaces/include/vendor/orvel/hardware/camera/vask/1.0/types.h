// Types of vendor.orvel.hardware.camera.vask@1.0: the post-processing records, and the buffer
// records that the capture service (cfgsvr@1.4) uses too.
#pragma once

#include <cstdint>
#include <string>

#include <hidl/HidlSupport.h>

namespace vendor::orvel::hardware::camera::vask::V1_0 {

// Outcome of one post-processing task; only KS_SUCCEEDED counts as success.
enum class PostProcStatus : int32_t {
    KS_SUCCEEDED = 0,
    KS_ERR_DESER_OPEN_FILE = 1,
    KS_ERR_DESER_MEMORY_NOT_ENOUGH = 2,
    KS_ERR_DESER_CODE = 3,
    KS_ERR_DESER_FILE_NOT_REGIST = 4,
    KS_ERR_DESER_VINTOR_CHECK = 5,
    KS_ERR_DESER_GZA_CHECK = 6,
    KS_ERR_SERIALIZE_FAIL = 7,
    KS_ERR_POST_PROC_RET = 8,
    KS_ERR_VASK_SESSION = 9,
    KS_ERR_VASK_BRIDGE = 10,
    KS_ERR_VASK_TRANSFORM = 11,
    KS_FAILED = 12,
    KS_INVALID = 13,
};

// The name, or "0x" and the value in hexadecimal for a value without one.
static inline std::string toString(PostProcStatus o)
{
    if (o == PostProcStatus::KS_SUCCEEDED) return "KS_SUCCEEDED";
    if (o == PostProcStatus::KS_ERR_DESER_OPEN_FILE) return "KS_ERR_DESER_OPEN_FILE";
    if (o == PostProcStatus::KS_ERR_DESER_MEMORY_NOT_ENOUGH) return "KS_ERR_DESER_MEMORY_NOT_ENOUGH";
    if (o == PostProcStatus::KS_ERR_DESER_CODE) return "KS_ERR_DESER_CODE";
    if (o == PostProcStatus::KS_ERR_DESER_FILE_NOT_REGIST) return "KS_ERR_DESER_FILE_NOT_REGIST";
    if (o == PostProcStatus::KS_ERR_DESER_VINTOR_CHECK) return "KS_ERR_DESER_VINTOR_CHECK";
    if (o == PostProcStatus::KS_ERR_DESER_GZA_CHECK) return "KS_ERR_DESER_GZA_CHECK";
    if (o == PostProcStatus::KS_ERR_SERIALIZE_FAIL) return "KS_ERR_SERIALIZE_FAIL";
    if (o == PostProcStatus::KS_ERR_POST_PROC_RET) return "KS_ERR_POST_PROC_RET";
    if (o == PostProcStatus::KS_ERR_VASK_SESSION) return "KS_ERR_VASK_SESSION";
    if (o == PostProcStatus::KS_ERR_VASK_BRIDGE) return "KS_ERR_VASK_BRIDGE";
    if (o == PostProcStatus::KS_ERR_VASK_TRANSFORM) return "KS_ERR_VASK_TRANSFORM";
    if (o == PostProcStatus::KS_FAILED) return "KS_FAILED";
    if (o == PostProcStatus::KS_INVALID) return "KS_INVALID";
    return ::android::hardware::details::toHexString(static_cast<int32_t>(o));
}

// One graphic buffer: its handle and the number of bytes to map; the bytes end with the camera's
// JPEG blob record.
struct QvOutputBuffer {
    ::android::hardware::hidl_handle handle;
    int32_t size = 0;
};

// The parameters for importing a QvOutputBuffer.
struct QvBufferDesc {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t format = 0;
    uint32_t stride = 0;
    uint64_t usage = 0;
};

// The answer to one accepted process task.
struct QvPostProcResult {
    ::android::hardware::hidl_vec<QvOutputBuffer> buffers;
    ::android::hardware::hidl_vec<QvBufferDesc> bufferDescs;
    int32_t jobId = 0;  // the service's own task number; clients do not read it
    PostProcStatus kStatus = PostProcStatus::KS_SUCCEEDED;
    ::android::hardware::hidl_string name;
};

// One request: task 2 start, 3 process one asset, 5 stop, 6 delete one asset's serialized files,
// 0 anything else; priority 0, 1, 2 from most to least urgent.
struct VaskTaskRequest {
    int32_t task = 0;
    ::android::hardware::hidl_string name;
    int32_t priority = 0;
};

}  // namespace vendor::orvel::hardware::camera::vask::V1_0
