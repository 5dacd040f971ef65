#include "camera/PreloRig.h"

#include <filesystem>

#include "asset/QuickEscapeQueue.h"
#include "common/FsRoot.h"
#include "kelvora_platform/testing/ServiceControl.h"

namespace kelvora_test {

using namespace KelvoraNative;
namespace control = kelvora::platform::testing;

std::string FlavourName(const ::testing::TestParamInfo<Flavour>& info)
{
    return info.param == Flavour::AIDL ? "Aidl" : "Hidl";
}

KelvoraSim::SimFlavour SimFlavourOf(Flavour flavour)
{
    return flavour == Flavour::AIDL ? KelvoraSim::SimFlavour::kAidl : KelvoraSim::SimFlavour::kHidl;
}

PreloRig::PreloRig(Flavour flavour) : side(SimFlavourOf(flavour))
{
    control::Reset();
    // A declared service that never comes is given up quickly.
    control::SetServiceWaitBound(std::chrono::milliseconds(300));
    TempRoot::MakeDeviceParents();
    std::filesystem::create_directories(PhotoDir());
    Json suffix;
    suffix["common"]["single"]["original"] = Json();
    suffix["common"]["single"]["processed"] = "";
    suffix["common"]["double"]["original"] = "_ORIG";
    suffix["common"]["double"]["processed"] = "_ENHANCE001";
    suffix["aigc"]["single"]["original"] = Json();
    suffix["aigc"]["single"]["processed"] = "";
    assets = std::make_shared<AssetMgr>(suffix, std::vector<std::string>{"aigc", "common"});
    auto quick = std::make_shared<QuickEscapeQueue<AssetMsg>>("quick");
    // The suffix " quick" records the message's flag, so a test can tell the two kinds of
    // publication apart by text.
    quick->RegisterListener([this](AssetMsg msg) { quickLog.Push(msg.name + (msg.isQuickPublish ? " quick" : "")); });
    assets->RegisterQueue(QueueType::QUICK, quick);
    assets->RegisterQueue(QueueType::DEFERRED, std::make_shared<DeferredQueue<AssetMsg>>("common"));
    assets->RegisterQueue(QueueType::DEFERRED, std::make_shared<DeferredQueue<AssetMsg>>("aigc"));
    client = side.NewClient();
    generator = std::make_unique<AssetGenerator>(client, status, assets);
    generator->SetCallBack(sentio);
}

PreloRig::~PreloRig()
{
    // Binder work must have ended before the objects its callbacks may reach are dropped. After
    // DestroyGenerator the reset below finds an empty pointer and does nothing.
    EXPECT_TRUE(control::WaitBinderIdle());
    generator.reset();
    client.reset();
    control::Reset();
    assets.reset();
}

PreloRig::Paths PreloRig::PathsOf(const std::string& name)
{
    Paths paths;
    assets->GenerateAssetPath(name, paths.first, paths.second, paths.isDouble);
    return paths;
}

AssetMsg* PreloRig::Record(const std::string& name) { return assets->Retrieval(QueueType::DEFERRED, name); }

int32_t PreloRig::TaskRemain()
{
    QueueMsg queue;
    status->GetStatus(queue);
    return queue.taskRemain;
}

}  // namespace kelvora_test
