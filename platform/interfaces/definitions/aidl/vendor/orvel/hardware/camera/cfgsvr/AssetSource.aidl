package vendor.orvel.hardware.camera.cfgsvr;

@VintfStability
@Backing(type="int")
enum AssetSource {
    PRELO = 0,
    OSTREL = 1,
    VASK = 2,
}
