// Client of the awareness service's task hosting: registers the library as a hosted background
// task with an ISentioHostListener, asks to start it and reports its start, pause and finish.
// Owned by the AdviseGenerator. This side is complete but the library as assembled does not drive
// it: nothing connects it except its own reconnection after a death notice of its own connection,
// and nothing calls RequestTaskBegin or ReportTaskState. Thread-safe like the scene client.
#pragma once

#include "awareness/ISentioHostListener.h"
#include "awareness/SentioClientBase.h"
#include "kelvora/Enums.h"

namespace KelvoraNative {

class ISentioHostClient : public SentioClientBase {
public:
    ISentioHostClient();
    ~ISentioHostClient() override;

    virtual void RequestTaskBegin();
    // HOST_START, HOST_SUSPEND and HOST_STOP are reported; any other state reports nothing.
    virtual void ReportTaskState(UserBehaviorState state);

private:
    bool RegisterServiceCallbackLocked() override REQUIRES(mutex_);
    void ReleaseServiceCallbackLocked() override REQUIRES(mutex_);

    android::sp<ISentioHostListener> listener GUARDED_BY(mutex_);
};

}  // namespace KelvoraNative
