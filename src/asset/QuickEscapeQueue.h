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

// The one record a quick-escape request carries, for whoever makes one (the capture side at a
// double-publish delivery, the session when it escapes the waiting photos): `name`, and as
// isQuickPublish whether its picture is a double-publish photo's original, already published in its
// place, rather than its temporary file, which the quick process moves to its place. The rest is a
// fresh registration's: a common type, no picture yet, regular priority, generative stage.
AssetMsg QuickEscapeRequest(const std::string& name, bool quickPublish);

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
