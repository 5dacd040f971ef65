package vendor.orvel.hardware.camera.vask;

import android.hardware.common.NativeHandle;

/** A graphic buffer whose bytes end with the camera's JPEG blob record; size bytes are mapped. */
@VintfStability
parcelable QvOutputBuffer {
    NativeHandle handle;
    int size;
}
