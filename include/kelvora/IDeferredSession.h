// The deferred session's state operations. Called only by the state machine's actions, one at a
// time, on the serial executor thread.
#pragma once

namespace KelvoraNative {

class IDeferredSession {
public:
    virtual ~IDeferredSession() = default;
    virtual void Init() = 0;
    virtual void Dispatch() = 0;
    virtual void Process() = 0;
    virtual void Stop() = 0;
    virtual void Release() = 0;
    virtual void Finish() = 0;
};

}  // namespace KelvoraNative
