package vendor.orvel.hardware.camera.vask;

/** task: 2 start, 3 process one asset, 5 stop, 6 delete one asset's serialized files, 0 other. */
@VintfStability
parcelable VaskTaskRequest {
    int task;
    String name;
    int priority;
}
