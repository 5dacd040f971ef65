// A simulated capture-side camera configuration service (IQvCamCfgSvr) in either flavour,
// registered through the stand-in service managers like a device's service. Tests and the
// simulator script it from C++: it reports pipeline states and delivers assets in the order a
// camera does (registration, then the unprocessed JPEG in a shared-memory graphic buffer with the
// blob record at its end, then the serialization notice), with failure statuses and buffer faults.
// Every script call goes through the registered listener's proxy, so it arrives in the library on
// a binder thread, and returns whether the transaction succeeded; with no listener it fails at
// once with a log line (a fake never blocks waiting for one). It records what it received.
// Thread-safe. Destroying it kills the service (the library's death links are told).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/JpegBuffer.h"
#include "sim/SimFlavour.h"

namespace KelvoraSim {

// The registration names of the capture service.
std::string CaptureAidlInstance();  // descriptor + "/default"
std::string CaptureHidlFqName();    // "vendor.orvel.hardware.camera.cfgsvr@1.4::IQvCamCfgSvr"
inline const char* CaptureHidlInstance() { return "orvel.camera.cfgsvr"; }

// One asset as the capture side describes it. Enumerations travel as their 32-bit values, so a
// test can send values without a name.
struct CaptureAsset {
    std::string name;
    std::string createTime = "20260101120000";
    int32_t source = 0;          // AssetSource: PRELO
    int32_t category = 0;        // AssetCategory (AIDL only): Common
    bool doublePublish = false;  // AIDL only
    uint32_t width = 640;
    uint32_t height = 480;
    // When set, the JPEG bytes delivered in place of the generated picture (a camera-sized one).
    std::shared_ptr<const std::vector<uint8_t>> jpeg;
};

struct DeliveryOptions {
    int32_t status = 0;  // CaptureStatus: SUCCESS
    BufferFault fault = BufferFault::kNone;
};

// What the service received, in order: "RegisterPreloListener" and "ReleasePreloListener".
struct CaptureRecord {
    std::vector<std::string> calls;
    int registrations = 0;
    int releases = 0;
};

class SimCaptureService {
public:
    struct Options {
        bool declare = true;          // declare the instance in the device manifest
        bool registerService = true;  // register it at once (else call Register() later)
    };

    // Null when the service object could not be made or registered (logged).
    static std::shared_ptr<SimCaptureService> Start(SimFlavour flavour, Options options);
    static std::shared_ptr<SimCaptureService> Start(SimFlavour flavour) { return Start(flavour, Options{}); }
    ~SimCaptureService();
    SimCaptureService(const SimCaptureService&) = delete;
    SimCaptureService& operator=(const SimCaptureService&) = delete;

    SimFlavour Flavour() const;
    // Registers the service (nothing to do while registered); after a death it comes back under a
    // new node, as with Revive. False when registration failed.
    bool Register();

    // --- the library's side
    // Waits until a listener is registered; false after `timeout`.
    bool WaitForListener(std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    bool HasListener() const;
    CaptureRecord Record() const;

    // --- scripted calls into the library (through the listener)
    bool NotifyStatus(int32_t preloStatus);
    // kind 0 (AssetGenerative): a new asset.
    bool RegisterAsset(const CaptureAsset& asset, int32_t status = 0);
    // kind 3 (RealJpeg): the unprocessed JPEG in a graphic buffer.
    bool DeliverJpeg(const CaptureAsset& asset, const DeliveryOptions& options = {});
    // kind 2 (Serialization).
    bool DeliverSerialization(const CaptureAsset& asset, int32_t status = 0);
    // Any kind, for records the library must refuse (Thumbnail, values without a name).
    bool Deliver(const CaptureAsset& asset, int32_t kind, const DeliveryOptions& options = {});
    // Registration, JPEG and serialization notice in a camera's order; false at the first failure.
    bool Capture(const CaptureAsset& asset);
    // The JPEG bytes that DeliverJpeg sends for `asset` (to compare with what the library wrote):
    // its own bytes if it has them, else a picture of its size.
    static std::vector<uint8_t> UnprocessedJpeg(const CaptureAsset& asset);

    // --- fault switches
    // The next `times` RegisterPreloListener calls answer a failure (AIDL: EX_ILLEGAL_STATE;
    // HIDL: a failed transport) and keep no listener.
    void FailRegisterListener(int times);
    // Every ReleasePreloListener answers a failure while set.
    void FailReleaseListener(bool fail);
    // Kill: unregisters, fails calls with DEAD_OBJECT and tells each death link once.
    bool Die();
    // A new node under the same name; the listener of before is forgotten.
    bool Revive();

    struct State;  // shared with the flavour's service object

private:
    explicit SimCaptureService(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace KelvoraSim
