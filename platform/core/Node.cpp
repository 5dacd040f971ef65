// Holds one binder node's death links and its one-way step from alive to dead. Link and Kill both
// check the alive flag under the mutex, so a link is either refused with 0 or seen by Kill.
#define LOG_TAG "binder_node"

#include "kelvora_platform/Node.h"

#include <utility>
#include <vector>

#include "kelvora_platform/BinderThreadPool.h"

namespace kelvora::platform {

Node::Node(std::string descriptor, std::weak_ptr<void> object)
    : descriptor_(std::move(descriptor)), object_(std::move(object))
{
}

std::shared_ptr<void> Node::Object() const { return Alive() ? object_.lock() : nullptr; }

uint64_t Node::Link(std::function<void()> notice)
{
    KelvoraNative::MutexLock lock(mutex_);
    if (!Alive()) return 0;
    uint64_t id = nextLink_++;
    links_.emplace(id, std::move(notice));
    return id;
}

bool Node::Unlink(uint64_t id)
{
    KelvoraNative::MutexLock lock(mutex_);
    return links_.erase(id) > 0;
}

bool Node::Kill()
{
    std::vector<std::function<void()>> notices;
    {
        KelvoraNative::MutexLock lock(mutex_);
        if (!Alive()) return false;
        alive_.store(false, std::memory_order_release);
        // The notices are moved out under the mutex and posted after it is released, so this
        // node's lock is not held while the pool takes its own.
        for (auto& [id, notice] : links_) notices.push_back(std::move(notice));
        links_.clear();
    }
    BinderThreadPool& pool = BinderThreadPool::Get();
    for (auto& notice : notices) pool.Post(std::move(notice));
    pool.TargetDied();
    return true;
}

}  // namespace kelvora::platform
