// The deferred queue of one asset type: stores the assets waiting for, or in, deferred processing
// and decides which one is processed next (user-selected first, then newest, broken ones last).
// Created by the facade, reached only through the asset manager; every operation may be called
// from any thread. Records keep their address while stored. Record fields are read and written
// only under the queue lock, including the writes the asset manager makes through Access.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kelvora/Enums.h"
#include "kelvora/IQueue.h"
#include "kelvora/Records.h"

namespace KelvoraNative {

template <typename T>
class DeferredQueue;

template <>
class DeferredQueue<AssetMsg> : public IQueue<AssetMsg> {
public:
    explicit DeferredQueue(const std::string& name);
    ~DeferredQueue() override = default;

    void Enqueue(AssetMsg&& msg) override;
    // A copy of the record DequeuePtr hands out; an empty record when none is available.
    AssetMsg Dequeue() override;
    AssetMsg* DequeuePtr() override;
    AssetMsg* RetrievalPtr(const std::string& name) override;
    void RegisterListener(std::function<void(AssetMsg)> listener) override;
    std::string GetName() override;

    virtual void Requeue(AssetMsg* msg);
    virtual void Assemble();
    virtual void AdjustPriority(std::vector<std::string> names, AssetQuality quality, bool extra);
    virtual CancelProcessResult Cancel(const std::string& name);
    virtual int32_t RemoveIf();
    virtual std::string FetchHeadAssetName();
    virtual bool IsAssetExist(const std::string& name);
    virtual bool IsAssetDead(const std::string& name);  // caller holds the queue lock
    virtual bool IsPrioEmpty();
    virtual bool IsQueueEmpty();

    // Runs `access` on a stored record under the queue lock: the way other components read or
    // change the fields of a record this queue handed out.
    template <typename F>
    decltype(auto) Access(AssetMsg* msg, F&& access)
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        return access(*msg);
    }

    // Runs `access` on the record RetrievalPtr(name) gives, in the same hold of the queue lock as
    // the look-up, so that a record a concurrent RemoveIf frees is never touched. False (and
    // `access` not run) when the name has no record.
    template <typename F>
    bool AccessNamed(const std::string& name, F&& access)
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        AssetMsg* msg = RetrievalLocked(name);
        if (msg == nullptr) {
            return false;
        }
        access(*msg);
        return true;
    }

private:
    using Entry = std::pair<std::string, std::string>;  // name, createTime

    AssetMsg* Lookup(const std::string& name) const;  // queue lock held; null when unindexed
    AssetMsg* RetrievalLocked(const std::string& name);  // RetrievalPtr with the queue lock held
    void ShowPtr();         // both locks held
    void ShowMsgQueue();    // queue lock held
    void ShowPrioQueue();   // queue lock held
    void ShowDeadQueue();   // queue lock held
    void AddExtraPriority(const std::string& name);

    std::function<void(AssetMsg)> listener_;
    // Changed only with both locks held, so either lock is enough to read it.
    std::vector<std::unique_ptr<AssetMsg>> assetVec_;
    std::unordered_map<std::string, AssetMsg*> assetPtr_;  // the rest guarded by queueMutex_
    std::deque<Entry> msgQueue_;
    std::deque<Entry> prioQueue_;
    std::vector<Entry> deadVec_;
    std::mutex storeMutex_;  // taken before queueMutex_ when both are held
    std::mutex queueMutex_;
    const std::string name_;
};

}  // namespace KelvoraNative
