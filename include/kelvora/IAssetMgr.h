// Routes every asset operation to the quick-escape and deferred queues and keeps the asset table
// in step with them. Thread-safe: called by the session (serial executor and pool threads), the
// generators (binder threads) and the facade.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kelvora/Enums.h"
#include "kelvora/IQueue.h"
#include "kelvora/Records.h"

namespace KelvoraNative {

class IAssetMgr {
public:
    virtual ~IAssetMgr() = default;
    virtual void RegisterQueue(QueueType type, std::shared_ptr<IQueue<AssetMsg>> queue) = 0;
    virtual void Enqueue(QueueType type, AssetMsg&& msg, bool insertRow) = 0;
    virtual AssetMsg* Dequeue(QueueType type) = 0;
    virtual AssetMsg* Dequeue(QueueType type, const std::string& name) = 0;
    // The best waiting asset of the given asset types, or null.
    virtual AssetMsg* Dequeue(QueueType type, std::vector<std::string> assetTypes) = 0;
    virtual AssetMsg* Retrieval(QueueType type, const std::string& name) = 0;
    virtual void Assemble() = 0;
    virtual void Requeue(AssetMsg* msg) = 0;
    virtual CancelProcessResult CancalProcess(const std::string& name) = 0;
    virtual int32_t RemoveIf() = 0;  // number of assets still alive
    virtual void Update(const std::string& name, AssetQuality quality) = 0;
    virtual void Update(const std::string& name, AssetStage stage) = 0;
    virtual bool IsAssetExist(const std::string& name) = 0;
    virtual bool IsUserSelected(const std::string& assetType) = 0;
    virtual bool IsQueueEmpty(const std::string& assetType) = 0;
    virtual std::vector<std::string> GetAssetCollection() = 0;
    virtual AssetType GetAssetType(const std::string& name) = 0;
    virtual std::string GetAssetPath(const std::string& name) = 0;
    virtual std::string GetAssetPath(const std::string& name, PublishState state) = 0;
    virtual void GenerateAssetPath(const std::string& name, std::string& first, std::string& second,
                                   bool& isDouble) = 0;
    virtual void GenerateAssetPath(const std::string& name, std::string& path) = 0;
    virtual void GenerateAssetPath(const std::string& name, std::string& first, std::string& second) = 0;
    virtual void AdjustPriority(std::vector<std::string> names, AssetQuality quality, bool userSelected) = 0;
    virtual void Rebuild(std::function<void(QueueState)> report) = 0;
    virtual void UpdateDBProcessState(const std::string& name) = 0;
    virtual void UpdateDBRollbackCount(const std::string& name) = 0;
    virtual void UpdateDBCancelState(const std::string& name) = 0;
    virtual void DeleteDBAsset() = 0;
};

}  // namespace KelvoraNative
