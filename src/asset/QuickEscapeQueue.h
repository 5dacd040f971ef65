// Hand-over point for quick-escape requests (pictures to publish at once). Once a listener is
// registered, each Enqueue passes the oldest waiting record to it on the caller's thread, with the
// queue's lock held, so the listener must not call back into this queue. One instance, made by the
// facade; Enqueue may be called from any thread.
#pragma once

#include <deque>
#include <functional>
#include <string>

#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"
#include "kelvora/IQueue.h"
#include "kelvora/Records.h"

namespace KelvoraNative {

template <typename T>
class QuickEscapeQueue;

template <>
class QuickEscapeQueue<AssetMsg> : public IQueue<AssetMsg> {
public:
    explicit QuickEscapeQueue(const std::string& name);
    ~QuickEscapeQueue() override = default;

    void Enqueue(AssetMsg&& msg) override EXCLUDES(mutex_);
    // Moves the oldest record out; takes no lock (Enqueue holds it). An empty record when none waits.
    AssetMsg Dequeue() override REQUIRES(mutex_);
    AssetMsg* DequeuePtr() override { return nullptr; }
    AssetMsg* RetrievalPtr(const std::string&) override { return nullptr; }
    void RegisterListener(std::function<void(AssetMsg)> listener) override EXCLUDES(mutex_);
    std::string GetName() override { return name_; }

private:
    // Guards the waiting records and the listener; held while the listener runs.
    Mutex mutex_;
    std::deque<AssetMsg> records_ GUARDED_BY(mutex_);
    std::function<void(AssetMsg)> listener_ GUARDED_BY(mutex_);
    const std::string name_;
};

}  // namespace KelvoraNative
