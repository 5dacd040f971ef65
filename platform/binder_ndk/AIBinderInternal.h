// The objects behind the NDK binder handles. An AIBinder is a counted handle of a core node: a
// local one (its object's own binder; it refers to the object weakly) or a proxy (it keeps the
// object alive, and the death links made through it end with it). A death recipient's state is
// shared with its pending notices, so deleting the recipient while a notice runs is safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <android/binder_ibinder.h>

#include "base/Mutex.h"
#include "kelvora_platform/Node.h"

namespace kelvora::platform::ndk {

class RecipientState {
public:
    static std::shared_ptr<RecipientState> Create(AIBinder_DeathRecipient_onBinderDied onDied);

    // Links `binder` (a live proxy) to this recipient; the status to answer.
    binder_status_t Link(AIBinder* binder, void* cookie);
    binder_status_t Unlink(const AIBinder* binder, void* cookie);
    // Removes the link `localId` (its proxy is going away) without telling it.
    void Drop(uint64_t localId);
    // Stops every link; no callback starts after it returned.
    void Delete();

private:
    struct LinkRecord {
        uint64_t localId;
        std::weak_ptr<Node> node;
        uint64_t nodeLink;
        const AIBinder* binder;  // identity only
        void* cookie;
    };
    explicit RecipientState(AIBinder_DeathRecipient_onBinderDied onDied) : onDied_(onDied) {}
    static void Deliver(const std::shared_ptr<RecipientState>& self, uint64_t localId, void* cookie);

    const AIBinder_DeathRecipient_onBinderDied onDied_;
    KelvoraNative::Mutex mutex_;
    bool deleted_ GUARDED_BY(mutex_) = false;
    uint64_t nextId_ GUARDED_BY(mutex_) = 1;
    std::vector<LinkRecord> links_ GUARDED_BY(mutex_);
    std::weak_ptr<RecipientState> self_;  // set once by Create
};

}  // namespace kelvora::platform::ndk

struct AIBinder {
    AIBinder(bool remoteBinder, std::shared_ptr<kelvora::platform::Node> binderNode, std::shared_ptr<void> keep)
        : remote(remoteBinder), node(std::move(binderNode)), object(std::move(keep))
    {
    }
    ~AIBinder();

    std::atomic<int32_t> strong{1};
    const bool remote;
    const std::shared_ptr<kelvora::platform::Node> node;
    const std::shared_ptr<void> object;  // a proxy's hold on the object; null for a local binder

    KelvoraNative::Mutex mutex;
    // The links made through this proxy: (recipient, its link id).
    std::vector<std::pair<std::weak_ptr<kelvora::platform::ndk::RecipientState>, uint64_t>> links GUARDED_BY(mutex);
};

struct AIBinder_DeathRecipient {
    std::shared_ptr<kelvora::platform::ndk::RecipientState> state;
};

namespace kelvora::platform::ndk {
// A new proxy (one reference) of `node`, keeping `object` alive; nullptr when memory ran out.
AIBinder* NewProxy(const std::shared_ptr<Node>& node, const std::shared_ptr<void>& object);
}  // namespace kelvora::platform::ndk
