package vendor.orvel.hardware.camera.vask;

@VintfStability
@Backing(type="int")
enum PostProcStatus {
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
}
