// gmock stand-ins for the deferred session's collaborators behind their interfaces.
#pragma once

#include <gmock/gmock.h>

#include "kelvora/IAdviseGenerator.h"
#include "kelvora/IAssetMgr.h"
#include "kelvora/IImageGenerator.h"

namespace kelvora_test {

using namespace KelvoraNative;

class MockAssetMgr : public IAssetMgr {
public:
    MOCK_METHOD(void, RegisterQueue, (QueueType, std::shared_ptr<IQueue<AssetMsg>>), (override));
    MOCK_METHOD(bool, Enqueue, (QueueType, AssetMsg&&, bool), (override));
    MOCK_METHOD(AssetMsg*, Dequeue, (QueueType), (override));
    MOCK_METHOD(AssetMsg*, Dequeue, (QueueType, const std::string&), (override));
    MOCK_METHOD(AssetMsg*, Dequeue, (QueueType, std::vector<std::string>), (override));
    MOCK_METHOD(AssetMsg*, Retrieval, (QueueType, const std::string&), (override));
    MOCK_METHOD(bool, CopyAsset, (const std::string&, AssetMsg&), (override));
    MOCK_METHOD(void, Assemble, (), (override));
    MOCK_METHOD(void, Requeue, (AssetMsg*), (override));
    MOCK_METHOD(CancelProcessResult, CancalProcess, (const std::string&), (override));
    MOCK_METHOD(int32_t, RemoveIf, (), (override));
    MOCK_METHOD(void, Update, (const std::string&, AssetQuality), (override));
    MOCK_METHOD(void, Update, (const std::string&, AssetStage), (override));
    MOCK_METHOD(bool, IsAssetExist, (const std::string&), (override));
    MOCK_METHOD(bool, IsUserSelected, (const std::string&), (override));
    MOCK_METHOD(bool, IsQueueEmpty, (const std::string&), (override));
    MOCK_METHOD(std::vector<std::string>, GetAssetCollection, (), (override));
    MOCK_METHOD(AssetType, GetAssetType, (const std::string&), (override));
    MOCK_METHOD(std::string, GetAssetPath, (const std::string&), (override));
    MOCK_METHOD(std::string, GetAssetPath, (const std::string&, PublishState), (override));
    MOCK_METHOD(void, GenerateAssetPath, (const std::string&, std::string&, std::string&, bool&), (override));
    MOCK_METHOD(void, GenerateAssetPath, (const std::string&, std::string&), (override));
    MOCK_METHOD(void, GenerateAssetPath, (const std::string&, std::string&, std::string&), (override));
    MOCK_METHOD(void, AdjustPriority, (std::vector<std::string>, AssetQuality, bool), (override));
    MOCK_METHOD(void, Rebuild, (std::function<void(QueueState)>), (override));
    MOCK_METHOD(void, UpdateDBProcessState, (const std::string&), (override));
    MOCK_METHOD(void, UpdateDBRollbackCount, (const std::string&), (override));
    MOCK_METHOD(void, UpdateDBCancelState, (const std::string&), (override));
    MOCK_METHOD(bool, CancelMarkWaits, (const std::string&), (override));
    MOCK_METHOD(void, DeleteDBAsset, (), (override));
    MOCK_METHOD(bool, RebuildWaits, (), (override));
};

// Does no work of its own: a call returns at once, and results reach the session when a test
// reports them through the callback.
class MockImageGenerator : public IImageGenerator {
public:
    // SessionRig saves the argument, which is how tests get hold of the callback the session
    // registers.
    MOCK_METHOD(void, RegisterDeferredCB, (const std::shared_ptr<DeferredGeneratorCB>&), (override));
    // Answers false unless a test sets an action, so a connection counts as failed by default.
    MOCK_METHOD(bool, ConnectService, (), (override));
    MOCK_METHOD(void, ReleaseService, (), (override));
    MOCK_METHOD(void, LoadResource, (), (override));
    MOCK_METHOD(void, ReleaseResource, (), (override));
    // Without an action no result is reported; a test that runs Process() lets this call
    // SessionRig::Report.
    MOCK_METHOD(void, ProcessAsset, (const std::string&, AssetPriority), (override));
    MOCK_METHOD(void, EscapeAsset, (const std::string&), (override));
    MOCK_METHOD(void, SkipAsset, (bool), (override));
    MOCK_METHOD(ProcessResult, QuickEscape, (const std::string&, PublishState), (override));
    MOCK_METHOD(void, AbortProcess, (bool), (override));
    MOCK_METHOD(void, ClearTempFiles, (const std::string&), (override));
    MOCK_METHOD(void, ClearTempFiles, (), (override));
    MOCK_METHOD(void, ProviderDependencies, (), (override));
    MOCK_METHOD(void, HandleServiceDead, (), (override));
    MOCK_METHOD(void, NotifyCBResult, (ProcessResult, const std::string&), (override));
    MOCK_METHOD(bool, IsAssetCancel, (), (override));
};

}  // namespace kelvora_test
