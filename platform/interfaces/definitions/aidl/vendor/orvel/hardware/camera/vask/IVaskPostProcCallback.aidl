package vendor.orvel.hardware.camera.vask;

import vendor.orvel.hardware.camera.vask.QvPostProcResult;

@VintfStability
interface IVaskPostProcCallback {
    void NotifyCompleteEvent(in QvPostProcResult result);
}
