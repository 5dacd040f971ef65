package vendor.orvel.hardware.camera.vask;

import vendor.orvel.hardware.camera.vask.IVaskPostProcCallback;
import vendor.orvel.hardware.camera.vask.VaskTaskRequest;

/** Instance: descriptor + "/default". */
@VintfStability
interface IVaskService {
    /** 0 accepted; an accepted process task is answered by one NotifyCompleteEvent. */
    int TriggerTask(in VaskTaskRequest request);
    void AbortTask();
    void ClearSerializeFiles();
    void RegisterCallback(in IVaskPostProcCallback callback);
}
