package vendor.orvel.hardware.camera.cfgsvr;

import vendor.orvel.hardware.camera.cfgsvr.AssetInfo;
import vendor.orvel.hardware.camera.cfgsvr.PreloStatus;

@VintfStability
interface IRegistryPreloListener {
    void NotifyPreloStatus(in PreloStatus status);
    void RegisterAsset(in AssetInfo info);
}
