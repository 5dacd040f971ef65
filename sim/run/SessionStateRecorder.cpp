/*
 * Turns status notifications into a list of real state changes. The listener reads the value back
 * from the status manager, since a notification carries only the key, and Observe compares it with
 * the last one under a mutex.
 */
#include "run/SessionStateRecorder.h"

namespace KelvoraSim {

void SessionStateRecorder::State::Observe(KelvoraNative::KelvoraState state)
{
    KelvoraNative::MutexLock lock(mutex);
    // Nothing is stored at first, so the first state is recorded whatever it is.
    if (last == state) {
        return;  // the session publishes its state again without a change
    }
    last = state;
    record.StateChanged(clock.Now(), state);
}

SessionStateRecorder::SessionStateRecorder(const std::shared_ptr<KelvoraNative::IStatusMgr>& statusMgr,
                                           RunRecord& record, PlayerClock& clock)
    : state_(std::make_shared<State>(record, clock)), listener_(std::make_shared<KelvoraNative::StatusListener>())
{
    std::weak_ptr<State> weakState = state_;
    std::weak_ptr<KelvoraNative::IStatusMgr> weakMgr = statusMgr;
    listener_->onStatusChange = [weakState, weakMgr](KelvoraNative::StatusKey key) {
        auto state = weakState.lock();
        auto mgr = weakMgr.lock();
        if (key != KelvoraNative::StatusKey::KELVORA_STATE || !state || !mgr) {
            return;
        }
        KelvoraNative::KelvoraState current = KelvoraNative::KelvoraState::IDLE;
        mgr->GetStatus(current);
        state->Observe(current);
    };
    // Registered before the first read: a change in between is then seen by one of them, and if
    // both see it, Observe drops the repeat.
    statusMgr->RegisterListener(KelvoraNative::StatusKey::KELVORA_STATE, listener_);
    KelvoraNative::KelvoraState current = KelvoraNative::KelvoraState::IDLE;
    statusMgr->GetStatus(current);
    state_->Observe(current);
}

}  // namespace KelvoraSim
