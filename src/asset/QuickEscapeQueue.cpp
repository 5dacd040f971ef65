// Builds quick-escape requests and passes them through a first-in, first-out queue, where storing
// a record and running the listener happen in one hold of the mutex.
#define LOG_TAG "Kelvora_Queue"

#include "asset/QuickEscapeQueue.h"

#include "base/Log.h"

namespace KelvoraNative {

AssetMsg QuickEscapeRequest(const std::string& name, bool quickPublish)
{
    AssetMsg msg;
    msg.name = name;
    msg.type = AssetType::COMMON;
    msg.quality = AssetQuality::EMPTY;
    msg.priority = AssetPriority::REGULAR_SPEED;
    msg.stage = AssetStage::GENERATIVE;
    msg.isQuickPublish = quickPublish;
    return msg;
}

QuickEscapeQueue<AssetMsg>::QuickEscapeQueue(const std::string& name) : name_(name)
{
    KLOGD("[Queue::%s] Create: %p", name_.c_str(), static_cast<void*>(this));
}

void QuickEscapeQueue<AssetMsg>::Enqueue(AssetMsg&& msg)
{
    MutexLock lock(mutex_);
    records_.push_back(std::move(msg));
    KLOGI("[Queue::%s] msg push in quickEscapeQueue", name_.c_str());
    // The push above leaves at least one record, so Dequeue cannot find the queue empty here;
    // without a listener the record just waits.
    if (listener_) {
        listener_(Dequeue());
    }
}

AssetMsg QuickEscapeQueue<AssetMsg>::Dequeue()
{
    if (records_.empty()) {
        KLOGE("[Queue::%s] dequeue from an empty queue", name_.c_str());
        return AssetMsg{};
    }
    // Moved out first, because pop_front destroys the element.
    AssetMsg front = std::move(records_.front());
    records_.pop_front();
    return front;
}

void QuickEscapeQueue<AssetMsg>::RegisterListener(std::function<void(AssetMsg)> listener)
{
    MutexLock lock(mutex_);
    // An empty function is ignored, so it cannot unregister the current listener.
    if (listener) {
        listener_ = std::move(listener);
    }
}

}  // namespace KelvoraNative
