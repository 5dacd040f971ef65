// The deferred session's state operations. Called only by the state machine's actions, one at a
// time, on the serial executor thread.
#pragma once

#include "kelvora/Export.h"

namespace KelvoraNative {

class KELVORA_EXPORT IDeferredSession {
public:
    virtual ~IDeferredSession() = default;
    // Publishes INIT and REBUILD_INVALID, connects the post-processing service and starts its
    // resources, then publishes START_DISPATCH.
    virtual void Init() = 0;
    // Asks the decision for the asset types and the next event, has a pool worker draw the best waiting
    // asset (bounded by delay.dispatch) and publish it under ASSET_MSG, then publishes the event.
    virtual void Dispatch() = 0;
    // Handles the asset under ASSET_MSG by PROCESS_FLOW, waits (bounded by delay.process) for its
    // PROCESS_RESULT and settles it, withdraws ASSET_MSG (null), then publishes TRIGGER_DISPATCH.
    virtual void Process() = 0;
    // Requeues the assets validation held back, stops the service's resources and publishes STOP;
    // a stalled round with work left resumes by itself after a while.
    virtual void Stop() = 0;
    // Requeues held-back assets, stops the resources, frees emptied queues (RemoveIf): with none alive
    // clears the service's files and releases it, else mends the task count; publishes RESUME_DISPATCH.
    virtual void Release() = 0;
    // Waits for the clean-up of every asset of the round, deletes the round's rows, clears the task
    // count and publishes IDLE.
    virtual void Finish() = 0;
};

}  // namespace KelvoraNative
