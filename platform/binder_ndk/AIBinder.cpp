#define LOG_TAG "libbinder_ndk"

#include <android/binder_ibinder.h>
#include <android/binder_interface_utils.h>

#include <algorithm>
#include <cstdlib>
#include <new>

#include "AIBinderInternal.h"
#include "BinderFaults.h"
#include "base/Log.h"
#include "kelvora_platform/BinderThreadPool.h"

using kelvora::platform::BinderThreadPool;
using kelvora::platform::Node;
using kelvora::platform::ndk::RecipientState;

AIBinder::~AIBinder()
{
    // The list is moved out so that Drop runs without the proxy's mutex; recipients already gone
    // fail lock() and are skipped.
    std::vector<std::pair<std::weak_ptr<RecipientState>, uint64_t>> made;
    {
        KelvoraNative::MutexLock lock(mutex);
        made.swap(links);
    }
    for (auto& [recipient, localId] : made) {
        if (auto state = recipient.lock()) state->Drop(localId);
    }
}

namespace kelvora::platform::ndk {

AIBinder* NewProxy(const std::shared_ptr<Node>& node, const std::shared_ptr<void>& object)
{
    if (node == nullptr) return nullptr;
    return new (std::nothrow) AIBinder(true, node, object);
}

std::shared_ptr<RecipientState> RecipientState::Create(AIBinder_DeathRecipient_onBinderDied onDied)
{
    // The constructor is private, so make_shared cannot reach it. self_ is weak because a shared
    // pointer to itself would keep the state alive for good.
    std::shared_ptr<RecipientState> state(new RecipientState(onDied));
    state->self_ = state;
    return state;
}

binder_status_t RecipientState::Link(AIBinder* binder, void* cookie)
{
    // The record goes in before the node link, so a death right after linking finds it.
    uint64_t localId = 0;
    {
        KelvoraNative::MutexLock lock(mutex_);
        localId = nextId_++;
        // nodeLink stays 0 until the node has given its id; an Unlink in between removes this
        // record and leaves the node side to the check below.
        links_.push_back({localId, binder->node, 0, binder, cookie});
    }
    std::shared_ptr<RecipientState> self = self_.lock();
    // The callback holds the state strongly, so a notice can still run after the recipient handle
    // is deleted. mutex_ must be free here because Deliver takes it.
    uint64_t nodeLink = binder->node->Link([self, localId, cookie] { Deliver(self, localId, cookie); });
    bool recorded = false;
    {
        KelvoraNative::MutexLock lock(mutex_);
        auto it = std::find_if(links_.begin(), links_.end(), [&](const LinkRecord& r) { return r.localId == localId; });
        if (it != links_.end()) {
            recorded = true;
            if (nodeLink == 0) {
                links_.erase(it);
            } else {
                it->nodeLink = nodeLink;
            }
        }
    }
    if (nodeLink == 0) return STATUS_DEAD_OBJECT;
    // A death delivered before this point also removes the record; the link did exist, so the
    // answer is still STATUS_OK.
    if (!recorded) {
        binder->node->Unlink(nodeLink);  // unlinked or deleted meanwhile
        return STATUS_OK;
    }
    KelvoraNative::MutexLock lock(binder->mutex);
    // Held weakly, so the proxy does not keep a deleted recipient's state alive; ~AIBinder uses
    // the id to drop the link.
    binder->links.emplace_back(self, localId);
    return STATUS_OK;
}

binder_status_t RecipientState::Unlink(const AIBinder* binder, void* cookie)
{
    LinkRecord record{};
    {
        KelvoraNative::MutexLock lock(mutex_);
        // The match is by handle address and cookie, so another proxy of the same node does not
        // match. When the same pair was linked twice, one call removes the older record and the
        // second link stays.
        auto it = std::find_if(links_.begin(), links_.end(),
                               [&](const LinkRecord& r) { return r.binder == binder && r.cookie == cookie; });
        if (it == links_.end()) return STATUS_NAME_NOT_FOUND;
        record = *it;
        links_.erase(it);
    }
    if (auto node = record.node.lock()) node->Unlink(record.nodeLink);
    return STATUS_OK;
}

void RecipientState::Drop(uint64_t localId)
{
    LinkRecord record{};
    {
        KelvoraNative::MutexLock lock(mutex_);
        auto it = std::find_if(links_.begin(), links_.end(), [&](const LinkRecord& r) { return r.localId == localId; });
        if (it == links_.end()) return;
        record = *it;
        links_.erase(it);
    }
    if (auto node = record.node.lock()) node->Unlink(record.nodeLink);
}

void RecipientState::Delete()
{
    // Emptying the list and setting deleted_ under one lock stops notices that have not passed
    // Deliver's check; a callback already past it may still be running when this returns.
    std::vector<LinkRecord> links;
    {
        KelvoraNative::MutexLock lock(mutex_);
        deleted_ = true;
        links.swap(links_);
    }
    for (const LinkRecord& record : links) {
        if (auto node = record.node.lock()) node->Unlink(record.nodeLink);
    }
}

// Claims the link by erasing its record, so the callback runs at most once per link, even when
// Unlink, Drop or Delete races with it.
void RecipientState::Deliver(const std::shared_ptr<RecipientState>& self, uint64_t localId, void* cookie)
{
    {
        KelvoraNative::MutexLock lock(self->mutex_);
        if (self->deleted_) return;
        auto it = std::find_if(self->links_.begin(), self->links_.end(),
                               [&](const LinkRecord& r) { return r.localId == localId; });
        if (it == self->links_.end()) return;  // unlinked after the death was queued
        self->links_.erase(it);
    }
    // Called without mutex_, so the callback can itself unlink or delete the recipient without
    // deadlock.
    self->onDied_(cookie);
}

}  // namespace kelvora::platform::ndk

void AIBinder_incStrong(AIBinder* binder)
{
    if (binder != nullptr) binder->strong.fetch_add(1, std::memory_order_relaxed);
}

void AIBinder_decStrong(AIBinder* binder)
{
    if (binder == nullptr) return;
    // fetch_sub returns the count before the drop: 1 means this was the last reference, 0 or less
    // means there was none to give up. acq_rel makes other threads' earlier writes visible before
    // the delete.
    int32_t before = binder->strong.fetch_sub(1, std::memory_order_acq_rel);
    if (before <= 0) {
        KLOGE("AIBinder %p released more often than it was referenced", static_cast<void*>(binder));
        abort();
    }
    if (before == 1) delete binder;
}

int32_t AIBinder_debugGetRefCount(AIBinder* binder)
{
    return binder == nullptr ? -1 : binder->strong.load(std::memory_order_relaxed);
}

bool AIBinder_isRemote(const AIBinder* binder) { return binder != nullptr && binder->remote; }

bool AIBinder_isAlive(const AIBinder* binder) { return binder != nullptr && binder->node->Alive(); }

AIBinder_DeathRecipient* AIBinder_DeathRecipient_new(AIBinder_DeathRecipient_onBinderDied onBinderDied)
{
    if (onBinderDied == nullptr) return nullptr;
    auto* recipient = new (std::nothrow) AIBinder_DeathRecipient();
    if (recipient == nullptr) return nullptr;
    recipient->state = RecipientState::Create(onBinderDied);
    return recipient;
}

void AIBinder_DeathRecipient_delete(AIBinder_DeathRecipient* recipient)
{
    if (recipient == nullptr) return;
    recipient->state->Delete();
    delete recipient;
}

binder_status_t AIBinder_linkToDeath(AIBinder* binder, AIBinder_DeathRecipient* recipient, void* cookie)
{
    if (binder == nullptr || recipient == nullptr) return STATUS_UNEXPECTED_NULL;
    // The null check comes first, so a call with a null argument does not use up the forced
    // status; a call on a local binder does.
    if (binder_status_t forced = kelvora::platform::ndk::TakeLinkFault(); forced != STATUS_OK) {
        KLOGE("linkToDeath fails as set for testing: %d", forced);
        return forced;
    }
    if (!binder->remote) return STATUS_INVALID_OPERATION;
    return recipient->state->Link(binder, cookie);
}

binder_status_t AIBinder_unlinkToDeath(AIBinder* binder, AIBinder_DeathRecipient* recipient, void* cookie)
{
    if (binder == nullptr || recipient == nullptr) return STATUS_UNEXPECTED_NULL;
    return recipient->state->Unlink(binder, cookie);
}

namespace ndk::internal {

SpAIBinder NewLocalBinder(const char* descriptor, const std::weak_ptr<void>& object)
{
    if (object.expired()) {
        KLOGE("binder of %s made for an object that SharedRefBase::make did not create; calls to it fail",
              descriptor == nullptr ? "?" : descriptor);
    }
    auto node = std::make_shared<Node>(descriptor == nullptr ? "" : descriptor, object);
    return SpAIBinder(new (std::nothrow) AIBinder(false, node, nullptr));
}

std::shared_ptr<void> LocalObject(AIBinder* binder, const char* descriptor)
{
    if (binder == nullptr || binder->remote || descriptor == nullptr) return nullptr;
    if (binder->node->Descriptor() != descriptor) return nullptr;
    return binder->node->LocalObject();
}

bool IsProxyOf(AIBinder* binder, const char* descriptor)
{
    return binder != nullptr && binder->remote && descriptor != nullptr && binder->node->Descriptor() == descriptor;
}

SpAIBinder NewProxy(const SpAIBinder& binder)
{
    AIBinder* source = binder.get();
    if (source == nullptr) return SpAIBinder();
    // A proxy's object is passed on; a local one is made strong here. If it is already gone, the
    // new proxy holds null and Transact answers STATUS_DEAD_OBJECT.
    std::shared_ptr<void> object = source->remote ? source->object : source->node->LocalObject();
    return SpAIBinder(kelvora::platform::ndk::NewProxy(source->node, object));
}

binder_status_t Transact(AIBinder* binder, std::function<void(void* object)> call)
{
    if (binder == nullptr) return STATUS_UNEXPECTED_NULL;
    std::shared_ptr<void> object = binder->remote ? binder->object : binder->node->LocalObject();
    if (object == nullptr) return STATUS_DEAD_OBJECT;
    // The job owns a share of the object, because Call can return on the node's death while the
    // job is still running.
    bool answered =
        BinderThreadPool::Get().Call(binder->node, [object, call = std::move(call)] { call(object.get()); });
    return answered ? STATUS_OK : STATUS_DEAD_OBJECT;
}

}  // namespace ndk::internal
