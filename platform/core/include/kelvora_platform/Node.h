// One binder node: the identity of an object that other sides reach through proxies. It holds the
// interface descriptor, the object (weakly: proxies and registrations keep it alive), an alive
// flag and the death links made through its proxies. Killing it is one step: it stops answering
// and each live link's notice is queued once on the binder thread pool. Shared by the binder_ndk
// and hidl stand-ins; thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/Mutex.h"

namespace kelvora::platform {

class Node {
public:
    Node(std::string descriptor, std::weak_ptr<void> object);
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    const std::string& Descriptor() const { return descriptor_; }
    bool Alive() const { return alive_.load(std::memory_order_acquire); }
    // The object while the node is alive and the object exists; else null.
    std::shared_ptr<void> Object() const;
    // The object whether the node is alive or not (for in-process access to a local object).
    std::shared_ptr<void> LocalObject() const { return object_.lock(); }

    // Adds a link whose notice runs once, on a binder thread, when the node dies. Returns the
    // link's id, or 0 when the node is dead already.
    uint64_t Link(std::function<void()> notice);
    // False when no such link is live (never made, removed, or its notice already queued).
    bool Unlink(uint64_t id);
    // Marks the node dead, queues one notice per live link and releases callers waiting on it.
    // False when it was dead already.
    bool Kill();

private:
    const std::string descriptor_;
    const std::weak_ptr<void> object_;
    std::atomic<bool> alive_{true};  // written under mutex_, read anywhere
    KelvoraNative::Mutex mutex_;
    uint64_t nextLink_ GUARDED_BY(mutex_) = 1;
    std::map<uint64_t, std::function<void()>> links_ GUARDED_BY(mutex_);
};

}  // namespace kelvora::platform
