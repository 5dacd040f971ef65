#define LOG_TAG "Kelvora_SentioHostCB"

#include "awareness/ISentioHostListener.h"

#include <utility>

#include "base/Log.h"

namespace KelvoraNative {

ISentioHostListener::ISentioHostListener(std::shared_ptr<AdviseGeneratorCB> cb) : cb(std::move(cb))
{
    KLOGD("[Create] ISentioHostListener Create %p", static_cast<void*>(this));
}

ISentioHostListener::~ISentioHostListener()
{
    KLOGD("[Create] ISentioHostListener Destroy %p", static_cast<void*>(this));
}

void ISentioHostListener::notifyStartTask()
{
    KLOGI("[SentioHost] notify task begin");
    Tell(UserBehaviorState::HOST_START);
}

void ISentioHostListener::notifyPauseTask(const std::string& reason)
{
    KLOGI("[SentioHost] notify task pause, reason is %s", reason.c_str());
    Tell(UserBehaviorState::HOST_SUSPEND);
}

void ISentioHostListener::notifyStopTask(const std::string& reason)
{
    KLOGI("[SentioHost] notify task stop, reason is %s", reason.c_str());
    Tell(UserBehaviorState::HOST_STOP);
}

// Runs the callback on the SDK's own thread, so the notice returns only after it has finished;
// with no record or an empty member the notice ends here.
void ISentioHostListener::Tell(UserBehaviorState state)
{
    if (cb && cb->onTaskStateChange) {
        cb->onTaskStateChange(state);
    }
}

}  // namespace KelvoraNative
