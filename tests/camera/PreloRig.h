// The capture side of the library assembled as the facade assembles it: a capture service of one
// flavour on the stand-in service managers, a fresh client of that flavour, the real asset
// generator over the real asset manager (queues for "common" and "aigc", a database in a
// temporary root) and the real host status manager, with the session's awareness view recorded.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "asset/AssetMgr.h"
#include "camera/AssetGenerator.h"
#include "camera/CaptureSide.h"
#include "camera/PreloTestDoubles.h"
#include "support/TempRoot.h"

namespace kelvora_test {

enum class Flavour { AIDL, HIDL };
std::string FlavourName(const ::testing::TestParamInfo<Flavour>& info);
KelvoraSim::SimFlavour SimFlavourOf(Flavour flavour);

class PreloRig {
public:
    explicit PreloRig(Flavour flavour);
    ~PreloRig();

    // Connects the generator's client; the listener is registered with the service afterwards.
    bool Connect() { return generator->ConnectService(); }
    void DestroyGenerator() { generator.reset(); }
    // Paths of the asset's files as the asset manager names them.
    struct Paths {
        std::string first;
        std::string second;
        bool isDouble = false;
    };
    Paths PathsOf(const std::string& name);
    KelvoraNative::AssetMsg* Record(const std::string& name);
    int32_t TaskRemain();

    TempRoot root{"kelvora-prelo"};
    EventLog log;
    EventLog quickLog;
    CaptureSide side;
    std::shared_ptr<RecordingStatusMgr> status = std::make_shared<RecordingStatusMgr>(log);
    std::shared_ptr<RecordingSentio> sentio = std::make_shared<RecordingSentio>(log);
    std::shared_ptr<KelvoraNative::AssetMgr> assets;
    std::shared_ptr<KelvoraNative::IPreloClient> client;
    std::unique_ptr<KelvoraNative::AssetGenerator> generator;
};

}  // namespace kelvora_test
