package vendor.orvel.hardware.camera.cfgsvr;

@VintfStability
@Backing(type="int")
enum AssetKind {
    AssetGenerative = 0,
    Thumbnail = 1,
    Serialization = 2,
    RealJpeg = 3,
}
