// The deferred queue of one asset type: stores the assets waiting for, or in, deferred processing
// and decides which one is processed next (user-selected first, then newest, broken ones last).
// Created by the facade, reached only through the asset manager; every operation may be called
// from any thread. Records keep their address while stored. Record fields are read and written
// only under the queue lock, including the writes the asset manager makes through Access.
// The queue dumps written to the log are bounded (a log line cannot carry more), so their cost
// does not grow with the queue.
//
// Assemble lists what changed since the last Assemble: the records stored, handed out, put back
// or reached through Access or AccessNamed since then, and those of the dead list and of the
// entries put back at the front. Every other record keeps the place the last Assemble gave it,
// which is the place a new sort would give it again, so a report costs what changed and not what
// the queue holds. Record fields that decide a record's list (stage, quality) are changed only
// through those paths, or through the pointer of a record this queue handed out.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"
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
    // Enqueue of an asset the capture side registered during this process's life: while it still
    // waits for its first picture (quality EMPTY) it counts as alive for RemoveIf and the dead
    // pass of DequeuePtr leaves it in place. Records enqueued otherwise (read back from the table)
    // are abnormal while EMPTY: they do not keep the queue alive and are handed out to be skipped.
    void EnqueueRegistered(AssetMsg&& msg);
    // Enqueue of each record, in order, in one hold of the locks (the rebuild stores thousands).
    void EnqueueAll(std::vector<AssetMsg>&& records) EXCLUDES(storeMutex_, queueMutex_);
    // A copy of the record DequeuePtr hands out; an empty record when none is available.
    AssetMsg Dequeue() override;
    // The next waiting record, now marked ACTIVE (handed out): it is not handed out again until
    // Requeue makes it wait. Null when none waits. The queue keeps ownership.
    AssetMsg* DequeuePtr() override;
    AssetMsg* RetrievalPtr(const std::string& name) override;
    void RegisterListener(std::function<void(AssetMsg)> listener) override;
    std::string GetName() override;

    // Makes a handed-out record wait again, at the front of its list; a finished (DESTROY) record
    // is left as it is.
    virtual void Requeue(AssetMsg* msg);
    virtual void Assemble();
    virtual void AdjustPriority(std::vector<std::string> names, AssetQuality quality, bool extra);
    // Marks the asset deleted and answers what will happen to it: SUCCESS (never published: waiting,
    // handed out, deleted before, or finished without a picture), PROCESSING (the service has it; the
    // caller aborts it), FAILED (escaping or finished with its picture: it is published, and the record
    // is left unmarked), INVALID (no record of the name is stored).
    virtual CancelProcessResult Cancel(const std::string& name) EXCLUDES(storeMutex_, queueMutex_);
    virtual int32_t RemoveIf();
    // True while an asset registered in this process's life (EnqueueRegistered) is not finished.
    virtual bool HoldsRegisteredAsset();
    virtual std::string FetchHeadAssetName();
    virtual bool IsAssetExist(const std::string& name);
    // True while the queue stores a finished (DESTROY) record of that name (an Assemble drops it
    // from the name index only), or freed one in a RemoveIf since the last ForgetFinished: a photo
    // finished in this round, whose clean-up may still be running.
    bool HoldsFinished(const std::string& name) EXCLUDES(storeMutex_, queueMutex_);
    // Forgets the names of the finished records RemoveIf freed: the round they finished in ended.
    void ForgetFinished() EXCLUDES(queueMutex_);
    virtual bool IsAssetDead(const std::string& name);
    virtual bool IsPrioEmpty();
    virtual bool IsQueueEmpty();
    // Copies of the records it indexes that are not finished (stage other than DESTROY).
    std::vector<AssetMsg> LiveAssets() EXCLUDES(queueMutex_);

    // One unfinished record as the library's dump shows it.
    struct Listed {
        std::string name;
        AssetType type = AssetType::UNKNOWN;
        AssetQuality quality = AssetQuality::EMPTY;
        AssetPriority priority = AssetPriority::REGULAR_SPEED;
        AssetStage stage = AssetStage::GENERATIVE;
        int32_t rollbackCount = 0;
        bool userSelected = false;
        bool isCancel = false;
        bool awaitsPicture = false;  // registered in this life and still without its first picture
        size_t line = 0;             // its place in line (1: taken next), 0 when not in line
        std::chrono::steady_clock::time_point queuedAt;
    };
    // The unfinished records: those in line first, in the order they would be taken (the
    // selected ones, the regular list, then the list of those without a picture), then the
    // others. Taken in one hold of the queue lock, which no operation holds across a database
    // write, a service call or a wait: the dump may read it from any thread at any time.
    std::vector<Listed> List() EXCLUDES(queueMutex_);
    // The assets stored by EnqueueRegistered since the queue was created.
    uint64_t RegisteredCount() const { return registeredCount_.load(std::memory_order_relaxed); }

    // What choosing among the candidates of several queues needs of a drawn record, copied in the
    // same hold of the lock that drew it: once the lock is released, a concurrent RemoveIf may
    // free the record, so only `msg` itself (never what it points to) may be used afterwards.
    struct Drawn {
        AssetMsg* msg = nullptr;
        std::string name;
        std::string createTime;
        bool userSelected = false;
    };
    // DequeuePtr with the candidate's key fields; empty when nothing is available.
    std::optional<Drawn> DequeueDrawn() EXCLUDES(queueMutex_);
    // Requeue of the record indexed under `name`; false when the queue no longer holds it.
    bool RequeueNamed(const std::string& name) EXCLUDES(queueMutex_);

    // Runs `access` on a stored record under the queue lock: the way other components read or
    // change the fields of a record this queue handed out.
    template <typename F>
    decltype(auto) Access(AssetMsg* msg, F&& access) EXCLUDES(queueMutex_)
    {
        MutexLock lock(queueMutex_);
        Touch(msg);
        return access(*msg);
    }

    // Runs `access` on the record RetrievalPtr(name) gives, in the same hold of the queue lock as
    // the look-up, so that a record a concurrent RemoveIf frees is never touched. False (and
    // `access` not run) when the name has no record.
    template <typename F>
    bool AccessNamed(const std::string& name, F&& access) EXCLUDES(storeMutex_, queueMutex_)
    {
        MutexLock storeLock(storeMutex_);
        MutexLock queueLock(queueMutex_);
        AssetMsg* msg = RetrievalLocked(name);
        if (msg == nullptr) {
            return false;
        }
        Touch(msg);
        access(*msg);
        return true;
    }

private:
    using Entry = std::pair<std::string, std::string>;  // name, createTime
    // Assemble's order: newest first (createTime compared as byte strings), equal times by address.
    struct NewestFirst {
        bool operator()(const AssetMsg* a, const AssetMsg* b) const;
    };
    using Ordered = std::set<AssetMsg*, NewestFirst>;

    AssetMsg* Lookup(const std::string& name) const REQUIRES(queueMutex_);  // null when unindexed
    // Notes that the record's place may have changed, for the next Assemble.
    void Touch(AssetMsg* record) REQUIRES(queueMutex_)
    {
        if (record != nullptr) {
            touched_.insert(record);
        }
    }
    // Removes and returns the front pair of the regular list (the pairs put back at its front,
    // then the listed ones in order); none when it is empty.
    std::optional<Entry> PopRegular() REQUIRES(queueMutex_);
    bool IsRegularEmpty() const REQUIRES(queueMutex_);
    // Calls `visit` with the names of the regular list in order until it returns false.
    template <typename Visit>
    void ForEachRegular(Visit&& visit) const REQUIRES(queueMutex_);
    // Indexes the record unless a record of its name that Assemble puts first is indexed.
    void Index(AssetMsg* record) REQUIRES(queueMutex_);
    // Drops the finished record from the index; another live record of its name takes its place.
    void Unindex(AssetMsg* record) REQUIRES(queueMutex_);
    // Registered by EnqueueRegistered and still without its first picture.
    bool AwaitsPicture(const AssetMsg* record) const REQUIRES(queueMutex_);
    AssetMsg* RetrievalLocked(const std::string& name) REQUIRES(storeMutex_, queueMutex_);
    AssetMsg* Store(AssetMsg&& msg) REQUIRES(storeMutex_, queueMutex_);
    AssetMsg* DequeueLocked() REQUIRES(queueMutex_);
    void RequeueLocked(AssetMsg* msg) REQUIRES(queueMutex_);
    bool IsAssetDeadLocked(const std::string& name) const REQUIRES(queueMutex_);
    // The store's size and the records `shown` of the index (a bounded number of lines).
    void ShowPtr(const std::vector<AssetMsg*>& shown) REQUIRES(storeMutex_, queueMutex_);
    void ShowMsgQueue() REQUIRES(queueMutex_);
    void ShowPrioQueue() REQUIRES(queueMutex_);
    void ShowDeadQueue() REQUIRES(queueMutex_);
    void AddExtraPriority(const std::string& name) EXCLUDES(storeMutex_, queueMutex_);
    // List's steps: the waiting records of `entries` not yet in `placed`, in their order.
    template <typename Entries>
    void ListInLine(const Entries& entries, std::vector<Listed>& listed,
                    std::unordered_set<const AssetMsg*>& placed) const REQUIRES(queueMutex_);
    // The record of `name`, when it waits and is not yet in `placed`.
    void ListNamed(const std::string& name, std::vector<Listed>& listed,
                   std::unordered_set<const AssetMsg*>& placed) const REQUIRES(queueMutex_);
    Listed ListedOf(const AssetMsg& record, size_t line) const REQUIRES(queueMutex_);

    Mutex storeMutex_ ACQUIRED_BEFORE(queueMutex_);  // taken before queueMutex_ when both are held
    Mutex queueMutex_;
    std::function<void(AssetMsg)> listener_ GUARDED_BY(queueMutex_);
    // Changed only with both locks held. The store in arrival order; `sorted_` holds the records
    // that were assembled, in Assemble's order, and `unassembled_` those stored since, in arrival
    // order: together they are the store in the order Assemble leaves it.
    std::vector<std::unique_ptr<AssetMsg>> assetVec_ GUARDED_BY(storeMutex_);
    Ordered sorted_ GUARDED_BY(storeMutex_);
    std::vector<AssetMsg*> unassembled_ GUARDED_BY(storeMutex_);
    std::unordered_map<std::string, AssetMsg*> assetPtr_ GUARDED_BY(queueMutex_);
    // The records stored under a name that was indexed already, by name: which of them is indexed
    // is decided again when one finishes.
    std::unordered_map<std::string, std::vector<AssetMsg*>> sameName_ GUARDED_BY(queueMutex_);
    // The regular list ("msgQueue"): the pairs put back at its front since the last Assemble, then
    // the records Assemble listed, in its order.
    std::deque<Entry> msgFront_ GUARDED_BY(queueMutex_);
    Ordered msgListed_ GUARDED_BY(queueMutex_);
    std::deque<Entry> prioQueue_ GUARDED_BY(queueMutex_);
    std::vector<Entry> deadVec_ GUARDED_BY(queueMutex_);
    // The records handed out, put back or accessed since the last Assemble.
    std::unordered_set<AssetMsg*> touched_ GUARDED_BY(queueMutex_);
    std::unordered_set<const AssetMsg*> registered_ GUARDED_BY(queueMutex_);  // see EnqueueRegistered
    std::unordered_set<std::string> freedFinished_ GUARDED_BY(queueMutex_);   // see HoldsFinished
    std::atomic<uint64_t> registeredCount_{0};
    const std::string name_;
};

}  // namespace KelvoraNative
