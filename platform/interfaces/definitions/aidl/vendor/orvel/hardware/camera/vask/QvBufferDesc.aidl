package vendor.orvel.hardware.camera.vask;

/** The parameters for importing a QvOutputBuffer. */
@VintfStability
parcelable QvBufferDesc {
    int width;
    int height;
    int format;
    int stride;
    long usage;
}
