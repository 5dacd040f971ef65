// Outcome of one post-processing task; only KS_SUCCEEDED counts as success.
// toString gives the name, or the decimal value for a value without one.
#pragma once

#include <cstdint>
#include <string>

namespace aidl::vendor::orvel::hardware::camera::vask {

// Numbers the outcomes of a post-processing task and turns them into text. Success is zero and is
// also the initial kStatus of QvPostProcResult, so a result whose status is never assigned reads
// as succeeded. Code that reports an error must therefore set the field before sending the result.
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

// Returns a new string by value, so the caller owns it and no shared buffer is involved.
[[nodiscard]] static inline std::string toString(PostProcStatus val)
{
    switch (val) {
        case PostProcStatus::KS_SUCCEEDED: return "KS_SUCCEEDED";
        case PostProcStatus::KS_ERR_DESER_OPEN_FILE: return "KS_ERR_DESER_OPEN_FILE";
        case PostProcStatus::KS_ERR_DESER_MEMORY_NOT_ENOUGH: return "KS_ERR_DESER_MEMORY_NOT_ENOUGH";
        case PostProcStatus::KS_ERR_DESER_CODE: return "KS_ERR_DESER_CODE";
        case PostProcStatus::KS_ERR_DESER_FILE_NOT_REGIST: return "KS_ERR_DESER_FILE_NOT_REGIST";
        case PostProcStatus::KS_ERR_DESER_VINTOR_CHECK: return "KS_ERR_DESER_VINTOR_CHECK";
        case PostProcStatus::KS_ERR_DESER_GZA_CHECK: return "KS_ERR_DESER_GZA_CHECK";
        case PostProcStatus::KS_ERR_SERIALIZE_FAIL: return "KS_ERR_SERIALIZE_FAIL";
        case PostProcStatus::KS_ERR_POST_PROC_RET: return "KS_ERR_POST_PROC_RET";
        case PostProcStatus::KS_ERR_VASK_SESSION: return "KS_ERR_VASK_SESSION";
        case PostProcStatus::KS_ERR_VASK_BRIDGE: return "KS_ERR_VASK_BRIDGE";
        case PostProcStatus::KS_ERR_VASK_TRANSFORM: return "KS_ERR_VASK_TRANSFORM";
        case PostProcStatus::KS_FAILED: return "KS_FAILED";
        case PostProcStatus::KS_INVALID: return "KS_INVALID";
        // An int32_t outside the list is still a legal value of this enum, so 14 comes out as "14"
        // and -1 as "-1". An enumerator added without a case above would also land here and print
        // as its number.
        default: return std::to_string(static_cast<int32_t>(val));
    }
}

}  // namespace aidl::vendor::orvel::hardware::camera::vask
