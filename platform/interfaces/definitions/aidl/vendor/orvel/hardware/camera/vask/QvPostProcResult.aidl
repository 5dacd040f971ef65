package vendor.orvel.hardware.camera.vask;

import vendor.orvel.hardware.camera.vask.PostProcStatus;
import vendor.orvel.hardware.camera.vask.QvBufferDesc;
import vendor.orvel.hardware.camera.vask.QvOutputBuffer;

/** The answer to one accepted process task. */
@VintfStability
parcelable QvPostProcResult {
    QvOutputBuffer[] buffers;
    QvBufferDesc[] bufferDescs;
    int jobId;
    PostProcStatus kStatus;
    String name;
}
