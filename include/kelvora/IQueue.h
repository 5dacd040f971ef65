// A named queue of assets. Implementations are thread-safe: the asset manager, the session's pool
// tasks and binder threads call them at once. Pointers handed out stay valid while the element is
// stored in the queue.
#pragma once

#include <functional>
#include <string>

namespace KelvoraNative {

template <typename T>
class IQueue {
public:
    virtual ~IQueue() = default;
    virtual void Enqueue(T&& msg) = 0;
    virtual T Dequeue() = 0;
    virtual T* DequeuePtr() = 0;                           // null when nothing is available
    virtual T* RetrievalPtr(const std::string& name) = 0;  // null when unknown
    virtual void RegisterListener(std::function<void(T)> listener) = 0;
    virtual std::string GetName() = 0;
};

}  // namespace KelvoraNative
