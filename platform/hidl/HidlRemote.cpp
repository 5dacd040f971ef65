/*
 * Ties death links to the lifetime of one proxy. Each link has a shared live flag, held by both
 * the proxy's record and the notice stored in the node. Whoever switches the flag off first
 * decides whether the recipient is told, even if the notice is already queued.
 */
#include "HidlRemote.h"

#include <android/hidl/base/1.0/IBase.h>

#include <algorithm>

namespace android::hardware::details {

HidlRemote::~HidlRemote()
{
    std::vector<LinkRecord> links;
    {
        KelvoraNative::MutexLock lock(mutex_);
        links.swap(links_);
    }
    for (const LinkRecord& link : links) {
        // The flag is cleared as well as the node link, because a notice already handed to the
        // pool can no longer be removed from the node.
        link.live->store(false);
        node_->Unlink(link.nodeLink);
    }
}

bool HidlRemote::Link(const sp<hidl_death_recipient>& recipient, uint64_t cookie,
                      const wp<::android::hidl::base::V1_0::IBase>& who)
{
    auto live = std::make_shared<std::atomic<bool>>(true);
    wp<hidl_death_recipient> weakRecipient(recipient);
    // The notice captures no pointer to this object, so it can run after the proxy is gone. The
    // recipient is held weakly and skipped if it no longer exists.
    uint64_t nodeLink = node_->Link([weakRecipient, cookie, who, live] {
        if (!live->exchange(false)) return;
        sp<hidl_death_recipient> strong = weakRecipient.promote();
        if (strong != nullptr) strong->serviceDied(cookie, who);
    });
    if (nodeLink == 0) return false;
    KelvoraNative::MutexLock lock(mutex_);
    links_.push_back({recipient.get(), nodeLink, live});
    return true;
}

bool HidlRemote::Unlink(const sp<hidl_death_recipient>& recipient)
{
    std::vector<LinkRecord> removed;
    {
        KelvoraNative::MutexLock lock(mutex_);
        // Moves every link of this recipient to the end, whatever its cookie, so one call removes
        // them all.
        auto keep = std::stable_partition(links_.begin(), links_.end(),
                                          [&](const LinkRecord& link) { return link.identity != recipient.get(); });
        removed.assign(keep, links_.end());
        links_.erase(keep, links_.end());
    }
    bool any = false;
    for (const LinkRecord& link : removed) {
        // The exchange stands before the || so that it runs for each link; the other way round,
        // the first success would leave later flags set.
        any = link.live->exchange(false) || any;
        node_->Unlink(link.nodeLink);
    }
    return any;
}

}  // namespace android::hardware::details
