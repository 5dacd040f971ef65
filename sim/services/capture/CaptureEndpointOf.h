// What the two flavours' capture endpoints share beyond FlavourEndpoint (the service object, its
// registration, kill and revive): the listener check and the scripted deliveries through the
// listener. `Flavour` is the flavour's side (AidlCaptureEndpoint.cpp, HidlCaptureEndpoint.cpp):
// FlavourEndpoint's members, and PreloStatus, AssetInfo and kRealJpeg (the flavour's records) and
// FillDetails(info, asset) (the fields only that flavour's record carries); the service object's
// Listener() reads its PeerSlot. The including file defines LOG_TAG. Thread-safe, as
// CaptureEndpoint.
#pragma once

#include <memory>

#include "CaptureEndpoint.h"
#include "base/Log.h"
#include "sim/FlavourEndpoint.h"
#include "sim/WireBuffers.h"

namespace KelvoraSim {

template <typename Flavour>
class CaptureEndpointOf : public FlavourEndpoint<Flavour, CaptureEndpoint> {
public:
    using FlavourEndpoint<Flavour, CaptureEndpoint>::FlavourEndpoint;

    bool HasListener() override { return this->service_->Listener() != nullptr; }

    bool SendStatus(int32_t status) override
    {
        auto listener = ListenerOrLog("NotifyPreloStatus");
        return listener != nullptr &&
               listener->NotifyPreloStatus(static_cast<typename Flavour::PreloStatus>(status)).isOk();
    }

    bool SendAsset(const CaptureAsset& asset, int32_t kind, const DeliveryOptions& options, int32_t id) override
    {
        auto listener = ListenerOrLog("RegisterAsset");
        if (listener == nullptr) return false;
        typename Flavour::AssetInfo info;
        info.id = id;
        info.createTime = asset.createTime;
        info.source = static_cast<decltype(info.source)>(asset.source);
        info.status = static_cast<decltype(info.status)>(options.status);
        info.kind = static_cast<decltype(info.kind)>(kind);
        info.name = asset.name;
        Flavour::FillDetails(info, asset);
        if (kind == static_cast<int32_t>(Flavour::kRealJpeg)) {
            FillBuffers(SimCaptureService::UnprocessedJpeg(asset), asset.width, asset.height, options.fault,
                        &info.buffers, &info.bufferDescs);
        }
        return listener->RegisterAsset(info).isOk();
    }

private:
    auto ListenerOrLog(const char* what)
    {
        auto listener = this->service_->Listener();
        if (listener == nullptr) KLOGE("%s: no listener is registered; nothing sent", what);
        return listener;
    }
};

}  // namespace KelvoraSim
