package vendor.orvel.hardware.camera.cfgsvr;

import vendor.orvel.hardware.camera.cfgsvr.IRegistryPreloListener;

/** Instance: descriptor + "/default". */
@VintfStability
interface IQvCamCfgSvr {
    void RegisterPreloListener(in IRegistryPreloListener listener);
    void ReleasePreloListener();
}
