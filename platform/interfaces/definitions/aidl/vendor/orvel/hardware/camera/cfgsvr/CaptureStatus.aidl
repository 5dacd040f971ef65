package vendor.orvel.hardware.camera.cfgsvr;

@VintfStability
@Backing(type="int")
enum CaptureStatus {
    SUCCESS = 0,
    FAILED = 1,
    TIMEOUT = 2,
    RET_ERR_SER_OPEN_FILE = 3,
    RET_ERR_SER_MEMORY_NOT_ENOUGH = 4,
    RET_ERR_SER_STORAGE_NOT_ENOUGH = 5,
    RET_ERR_SER_CODE = 6,
    RET_ERR_SER_ADD_LIST_FILE = 7,
    RET_ERR_SER_INVALID_JPEGNAME = 8,
}
