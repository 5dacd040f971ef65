// The node behind one HIDL proxy, and the death links made through that proxy: each link holds
// its recipient weakly and ends with unlinkToDeath or with the proxy. Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <hidl/HidlSupport.h>

#include "base/Mutex.h"
#include "kelvora_platform/Node.h"

namespace android::hardware::details {

class HidlRemote {
public:
    HidlRemote(std::shared_ptr<kelvora::platform::Node> node, std::shared_ptr<void> object)
        : node_(std::move(node)), object_(std::move(object))
    {
    }
    HidlRemote(const HidlRemote&) = delete;
    HidlRemote& operator=(const HidlRemote&) = delete;
    ~HidlRemote();

    const std::shared_ptr<kelvora::platform::Node>& GetNode() const { return node_; }
    const std::shared_ptr<void>& GetObject() const { return object_; }

    // False when the node is dead already.
    bool Link(const sp<hidl_death_recipient>& recipient, uint64_t cookie,
              const wp<::android::hidl::base::V1_0::IBase>& who);
    // False when `recipient` has no live link through this proxy.
    bool Unlink(const sp<hidl_death_recipient>& recipient);

private:
    struct LinkRecord {
        const hidl_death_recipient* identity;
        uint64_t nodeLink;
        std::shared_ptr<std::atomic<bool>> live;
    };

    const std::shared_ptr<kelvora::platform::Node> node_;
    const std::shared_ptr<void> object_;  // keeps the object alive while the proxy exists
    KelvoraNative::Mutex mutex_;
    std::vector<LinkRecord> links_ GUARDED_BY(mutex_);
};

}  // namespace android::hardware::details
