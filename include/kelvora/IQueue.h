// A named queue of assets. Implementations are thread-safe: the asset manager, the session's pool
// tasks and binder threads call them at once. Pointers handed out stay valid while the element is
// stored in the queue.
#pragma once

#include "kelvora/Export.h"

#include <functional>
#include <string>

namespace KelvoraNative {

template <typename T>
class KELVORA_EXPORT IQueue {
public:
    virtual ~IQueue() = default;
    // Deferred: stores the record, which the queue owns from now on. Quick: once a listener is set, hands
    // the oldest waiting record to it on the caller's thread, under the queue lock, before returning.
    virtual void Enqueue(T&& msg) = 0;
    // Deferred: a copy of the record DequeuePtr would hand out (marked handed out all the same); quick:
    // moves the oldest record out, only from inside its Enqueue. A default record when none waits.
    virtual T Dequeue() = 0;
    // Deferred: the next waiting record, now ACTIVE and handed out once until requeued; the queue keeps
    // ownership. Null when none waits, and always for the quick queue.
    virtual T* DequeuePtr() = 0;
    // The record indexed under `name` (a finished one too, until the next Assemble), queue-owned; null
    // when unknown, and always for the quick queue.
    virtual T* RetrievalPtr(const std::string& name) = 0;
    // Quick: the function each Enqueue hands its record to (an empty one is ignored); the deferred queue
    // keeps it but never calls it.
    virtual void RegisterListener(std::function<void(T)> listener) = 0;
    // The name given at construction (the asset-type text, or the quick queue's), under which the asset
    // manager registers the queue.
    virtual std::string GetName() = 0;
};

}  // namespace KelvoraNative
