package vendor.orvel.hardware.camera.cfgsvr;

import vendor.orvel.hardware.camera.cfgsvr.AssetCategory;
import vendor.orvel.hardware.camera.cfgsvr.AssetKind;
import vendor.orvel.hardware.camera.cfgsvr.AssetSource;
import vendor.orvel.hardware.camera.cfgsvr.CaptureStatus;
import vendor.orvel.hardware.camera.vask.QvBufferDesc;
import vendor.orvel.hardware.camera.vask.QvOutputBuffer;

/** One delivery about an asset: registration, unprocessed JPEG or serialization notice. */
@VintfStability
parcelable AssetInfo {
    int id;
    String createTime;
    AssetSource source;
    CaptureStatus status;
    AssetKind kind;
    QvOutputBuffer[] buffers;
    QvBufferDesc[] bufferDescs;
    String name;
    AssetCategory category;
    boolean doublePublish;
}
