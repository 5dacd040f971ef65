// Records the library session's state (KELVORA_STATE in the host's status manager) into the run
// record each time it changes, with the time of the player's clock. Part of the library runner.
// The status manager calls it on whichever thread sets the state; it is thread-safe. The status
// manager keeps the listener for its whole life, so the listener holds the recorder's state weakly
// and does nothing once the recorder is gone; the record and the clock must outlive the recorder.
#pragma once

#include <memory>
#include <optional>

#include "base/Mutex.h"
#include "kelvora/IStatusMgr.h"
#include "record/RunRecord.h"
#include "scenario/PlayerClock.h"

namespace KelvoraSim {

class SessionStateRecorder {
public:
    // Registers for KELVORA_STATE and records the current state at once.
    SessionStateRecorder(const std::shared_ptr<KelvoraNative::IStatusMgr>& statusMgr, RunRecord& record,
                         PlayerClock& clock);

private:
    struct State {
        State(RunRecord& r, PlayerClock& c) : record(r), clock(c) {}
        void Observe(KelvoraNative::KelvoraState state);

        RunRecord& record;
        PlayerClock& clock;
        KelvoraNative::Mutex mutex;
        std::optional<KelvoraNative::KelvoraState> last GUARDED_BY(mutex);
    };

    std::shared_ptr<State> state_;
    std::shared_ptr<KelvoraNative::StatusListener> listener_;
};

}  // namespace KelvoraSim
