// Drives the session's round by looking up (current state, event) in two maps that share one key:
// transitions give the next state, actions the operation to run. The constructor fills the first
// and Attach the second, so an operation has to be attached before its event arrives or that move
// runs nothing.
#define LOG_TAG "Kelvora_Decision"

#include "scheduling/StateMachine.h"

#include "base/Log.h"
#include "concurrency/KelvoraThreadManager.h"
#include "concurrency/SerialThread.h"

namespace KelvoraNative {

// DISPATCH is the hub: PROCESS, STOP and RELEASE each have a single way out, back to it.
// READY2STOP during PROCESS thus finds no entry and takes effect only if sent again after
// TRIGGER_DISPATCH.
StateMachine::StateMachine()
{
    MutexLock lock(mutex_);
    transitions_.emplace(Key{STATE::IDLE, KelvoraEvent::INIT_RESOURCES}, STATE::INIT);
    transitions_.emplace(Key{STATE::INIT, KelvoraEvent::START_DISPATCH}, STATE::DISPATCH);
    transitions_.emplace(Key{STATE::DISPATCH, KelvoraEvent::READY2PROCESS}, STATE::PROCESS);
    transitions_.emplace(Key{STATE::PROCESS, KelvoraEvent::TRIGGER_DISPATCH}, STATE::DISPATCH);
    transitions_.emplace(Key{STATE::DISPATCH, KelvoraEvent::READY2STOP}, STATE::STOP);
    transitions_.emplace(Key{STATE::STOP, KelvoraEvent::ACTIVATE_DISPATCH}, STATE::DISPATCH);
    transitions_.emplace(Key{STATE::DISPATCH, KelvoraEvent::READY2RELEASE}, STATE::RELEASE);
    transitions_.emplace(Key{STATE::RELEASE, KelvoraEvent::RESUME_DISPATCH}, STATE::DISPATCH);
    transitions_.emplace(Key{STATE::DISPATCH, KelvoraEvent::FINISH_DISPATCH}, STATE::IDLE);
}

void StateMachine::Attach(STATE state, KelvoraEvent event, const std::function<void()>& fn)
{
    MutexLock lock(mutex_);
    actions_.emplace(Key{state, event}, fn);
}

bool StateMachine::TransitStateByEvent(KelvoraEvent event)
{
    MutexLock lock(mutex_);
    // Built before current_ changes, since actions are filed under the state being left:
    // INIT_RESOURCES in IDLE runs the operation bound to (IDLE, INIT_RESOURCES), though the
    // machine is already in INIT.
    const Key key{current_, event};
    auto transition = transitions_.find(key);
    if (transition == transitions_.end()) {
        return false;
    }
    KLOGI("[StateMachine] sourceState [%s] transit to targetState [%s] by event [%s]", ToStr(current_).c_str(),
          ToStr(transition->second).c_str(), ToString(event).c_str());
    current_ = transition->second;

    auto action = actions_.find(key);
    if (action == actions_.end() || !action->second) {
        return true;
    }
    // The executor gets its own copy of the operation, so a machine destroyed while the
    // operation is still queued leaves nothing dangling behind.
    std::function<void()> fn = action->second;
    (void)qv::KelvoraThreadManager::GetInstanceObj().GetSerialThread()->Enqueue(std::move(fn));
    // Reports the move only; the operation may not have run yet.
    return true;
}

std::string StateMachine::ToStr(STATE state)
{
    switch (state) {
        case STATE::IDLE: return "idle";
        case STATE::INIT: return "init";
        case STATE::DISPATCH: return "dispatch";
        case STATE::PROCESS: return "process";
        case STATE::STOP: return "stop";
        case STATE::RELEASE: return "release";
    }
    // Reached only by values outside the enum: -1 gives "dispatch", 6 gives "release".
    return static_cast<int32_t>(state) < 0 ? "dispatch" : "release";
}

StateMachine::STATE StateMachine::GetStateForTesting() const
{
    MutexLock lock(mutex_);
    return current_;
}

}  // namespace KelvoraNative
