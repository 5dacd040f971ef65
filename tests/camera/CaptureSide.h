// The capture side as the library meets it, in either flavour: the simulated capture service on
// the stand-in service managers (its calls reach the library's listener through a proxy, so they
// arrive on binder threads) and a fresh library client of the same flavour. Tests run one body over
// both flavours through it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kelvora/IPreloClient.h"
#include "sim/SimCaptureService.h"

namespace kelvora_test {

// One RegisterAsset call of the capture service, with the wire values of both flavours. A RealJpeg
// record carries the service's unprocessed picture of the asset, bent by `fault`.
struct Delivery {
    std::string name;
    int32_t kind = 0;            // AssetKind: 0 AssetGenerative, 1 Thumbnail, 2 Serialization, 3 RealJpeg
    int32_t status = 0;          // CaptureStatus: 0 SUCCESS
    int32_t category = 0;        // AIDL only
    bool doublePublish = false;  // AIDL only
    KelvoraSim::BufferFault fault = KelvoraSim::BufferFault::kNone;
};

class CaptureSide {
public:
    explicit CaptureSide(KelvoraSim::SimFlavour flavour) : flavour_(flavour) {}

    bool IsAidl() const { return flavour_ == KelvoraSim::SimFlavour::kAidl; }
    // Declares the service in the device manifest; with `registered` it also runs.
    void Start(bool registered = true);
    std::shared_ptr<KelvoraNative::IPreloClient> NewClient() const;
    KelvoraSim::SimCaptureService& Service() { return *service_; }
    int Registrations() const { return service_ ? service_->Record().registrations : 0; }
    bool Deliver(const Delivery& delivery);
    // The picture a RealJpeg delivery of `name` carries.
    static std::string Picture(const std::string& name);
    // Stops the service; its death links are told.
    void Stop() { service_.reset(); }

private:
    KelvoraSim::SimFlavour flavour_;
    std::shared_ptr<KelvoraSim::SimCaptureService> service_;
};

}  // namespace kelvora_test
