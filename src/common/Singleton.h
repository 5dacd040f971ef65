// The library's singleton template: one instance of T per process, a function-local static
// created on first use (thread-safe) and destroyed at process exit.
#pragma once

namespace KelvoraNative {

template <typename T>
class Singleton {
public:
    Singleton() = delete;

    static T& instance()
    {
        static T object;
        return object;
    }
};

}  // namespace KelvoraNative
