package vendor.orvel.hardware.camera.cfgsvr;

@VintfStability
@Backing(type="int")
enum PreloStatus {
    BUSY = 0,
    IDLE = 1,
    HALCameraOpen = 2,
    HALCameraClose = 3,
}
