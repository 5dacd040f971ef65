// qv::Task: a move-only owner of one piece of work for the thread pool. Built from any callable
// (move-only ones too); Call() runs it. Destroying a task that never ran destroys the callable
// without calling it. Not thread-safe: a task belongs to one queue or one thread at a time.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace qv {

class Task {
public:
    Task() noexcept = default;

    template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Task> &&
                                                      std::is_invocable_v<std::decay_t<F>&>>>
    Task(F&& callable)  // NOLINT: implicit, so callables convert where a Task is expected
        : exec_(std::make_unique<GenericExec<std::decay_t<F>>>(std::forward<F>(callable)))
    {
    }

    Task(Task&&) noexcept = default;
    Task& operator=(Task&&) noexcept = default;
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

    // Runs the work; an empty task does nothing.
    void Call()
    {
        if (exec_) {
            exec_->Call();
        }
    }

    explicit operator bool() const noexcept { return exec_ != nullptr; }

    class BaseExec {
    public:
        virtual void Call() = 0;
        virtual ~BaseExec() = default;
    };

    template <typename F>
    class GenericExec final : public BaseExec {
    public:
        template <typename G>
        explicit GenericExec(G&& callable) : callable_(std::forward<G>(callable))
        {
        }
        void Call() override { callable_(); }

    private:
        F callable_;
    };

private:
    std::unique_ptr<BaseExec> exec_;
};

}  // namespace qv
