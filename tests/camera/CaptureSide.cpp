/*
 * Turns a test's plain values into calls on the simulated capture service, which Start must create
 * before Deliver can reach it; clients and pictures need no running service.
 */
#include "camera/CaptureSide.h"

#include <gtest/gtest.h>

#include "camera/PreloAidlClient.h"
#include "camera/PreloHidlClient.h"

namespace kelvora_test {

using KelvoraSim::CaptureAsset;
using KelvoraSim::SimCaptureService;

void CaptureSide::Start(bool registered)
{
    SimCaptureService::Options options;
    options.registerService = registered;
    service_ = SimCaptureService::Start(flavour_, options);
    // A failure here returns only from Start, so the calling test goes on.
    ASSERT_NE(service_, nullptr);
}

std::shared_ptr<KelvoraNative::IPreloClient> CaptureSide::NewClient() const
{
    if (IsAidl()) {
        return std::make_shared<KelvoraNative::PreloAidlClient>();
    }
    return std::make_shared<KelvoraNative::PreloHidlClient>();
}

bool CaptureSide::Deliver(const Delivery& d)
{
    CaptureAsset asset;
    asset.name = d.name;
    asset.category = d.category;
    asset.doublePublish = d.doublePublish;
    // Before Start or after Stop service_ is null, and this returns false without delivering.
    return service_ && service_->Deliver(asset, d.kind, KelvoraSim::DeliveryOptions{d.status, d.fault});
}

std::string CaptureSide::Picture(const std::string& name)
{
    CaptureAsset asset;
    asset.name = name;
    // Only the name is set, so a delivery's fault is not reflected here.
    const std::vector<uint8_t> bytes = SimCaptureService::UnprocessedJpeg(asset);
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace kelvora_test
