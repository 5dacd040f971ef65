package vendor.orvel.hardware.camera.cfgsvr;

@VintfStability
@Backing(type="int")
enum AssetCategory {
    Common = 0,
    Aigc = 1,
}
