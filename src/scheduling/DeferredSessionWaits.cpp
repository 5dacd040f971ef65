#define LOG_TAG "Kelvora_DeferredSession"

// The session's waits for the capture side, the post-processing service and the outcome of a
// processing request, and the awareness inputs that start or end them.

#include "scheduling/DeferredSession.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/Log.h"
#include "common/Singleton.h"
#include "concurrency/KelvoraThreadManager.h"
#include "diagnostics/Moonlight.h"

namespace KelvoraNative {

bool DeferredSession::VaskCommAwaited()
{
    MutexLock lock(commMutex);
    return vaskCommAwaited;
}

void DeferredSession::PaceForVaskComm()
{
    const auto interval = std::chrono::milliseconds(std::max(0, settings.spinInterval));
    MutexLock lock(commMutex);
    commWaitEnded.wait_for(lock.Unique(), interval, [this] {
        commMutex.AssertHeld();  // the wait calls the predicate with the lock held
        return !vaskCommAwaited;
    });
}

void DeferredSession::EndVaskCommWait()
{
    {
        MutexLock lock(commMutex);
        vaskCommAwaited = false;
    }
    commWaitEnded.notify_all();
}

void DeferredSession::NotifyProcessResult()
{
    KLOGI("[Deferred] notify vask process result");
    {
        MutexLock lock(processWaitMutex);
        if (processWaiting && std::exchange(processAnswered, true)) {
            KLOGI("[Deferred] process wait answered already, result not taken");
            return;
        }
    }
    processLatch->CountDown();
}

void DeferredSession::AbortProcessWait()
{
    {
        MutexLock lock(processWaitMutex);
        if (!processWaiting || std::exchange(processAnswered, true)) {
            return;
        }
        processAborted = true;
    }
    KLOGE("[Deferred] abort while the process wait runs without an answer, ended with %s",
          ToString(ProcessResult::VASK_ABORT).c_str());
    statusMgr->SetStatus(ProcessResult::VASK_ABORT);
    processLatch->CountDown();
}

// Arms `latch` and has a pool worker wait on it; on a time-out, and only while the session is still
// there, the worker writes `timeoutLine` and runs `onTimeout`.
bool DeferredSession::StartTimedWait(const std::shared_ptr<CountDownLatch>& latch, int32_t timeout,
                                     const TimedWaitLines& lines, std::function<void(DeferredSession&)> onTimeout)
{
    latch->CountAdd();
    std::weak_ptr<DeferredSession> weak = weak_from_this();
    return Post([weak, latch, timeout, lines, notes = Journal(), onTimeout = std::move(onTimeout)] {
        KLOG_AT(ANDROID_LOG_DEBUG, lines.func, "%s", lines.waiting);
        if (notes) {
            notes->Begin(lines.wait, "", timeout);
        }
        const bool notified = latch->Wait(timeout);
        if (notes) {
            notes->End(lines.wait);
        }
        KLOG_AT(ANDROID_LOG_DEBUG, lines.func, "%s", lines.woken);
        if (notified) {
            return;
        }
        if (auto self = weak.lock()) {
            KLOG_AT(ANDROID_LOG_ERROR, lines.func, "%s", lines.timedOut);
            onTimeout(*self);
        }
    });
}

void DeferredSession::WaitForPreloIdle()
{
    KLOGI("[Deferred] start to wait for Prelo idle");
    const TimedWaitLines lines{"WaitForPreloIdle", "lock and wait for prelo idle", "countdownlatch for prelo idle",
                               "Prelo idle timeout", DumpJournal::Wait::PRELO_IDLE};
    (void)StartTimedWait(preloIdleLatch, settings.preloIdleTimeout, lines, [](DeferredSession& self) {
        Singleton<Moonlight>::instance().Record(Moonlight::MODE::PRELO_IDLE_TIMEOUT);
        self.assetMgr->Assemble();
        self.statusMgr->SetStatus(PreloState::IDLE);
    });
}

void DeferredSession::NotifyPreloIdle()
{
    KLOGI("[Deferred] notify Prelo idle");
    preloIdleLatch->CountDown();
}

void DeferredSession::SpinWaitForPreloIdle() { SpinWait(nullptr); }

void DeferredSession::SpinWait(const std::chrono::steady_clock::time_point* deadline)
{
    KLOGI("start to spin wait for preloIdle");
    PreloState state = PreloState::INVALID;
    statusMgr->GetStatus(state);
    while (state != PreloState::IDLE) {
        if (deadline != nullptr && std::chrono::steady_clock::now() >= *deadline) {
            KLOGE("spin wait for preloIdle timeout");
            break;
        }
        const int32_t interval = settings.spinInterval;
        if (interval > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(interval));
        } else {
            std::this_thread::yield();
        }
        statusMgr->GetStatus(state);
    }
    KLOGI("spin wait for preloIdle done");
}

void DeferredSession::WaitForVaskComm()
{
    KLOGI("[Deferred] start to wait for vask comm");
    const TimedWaitLines lines{"WaitForVaskComm", "lock and wait for vask comm done",
                               "countdownlatch for vask comm done", "vask comm timeout", DumpJournal::Wait::VASK_COMM};
    // The escape takes assets out of the queues and publishes them: it runs on the serial executor,
    // between the session's own operations, so that it never races a pass for an asset or frees
    // the record a pass has published under ASSET_MSG.
    // The wait ends only once the escape is queued, so that the pass that waits for it (a
    // connection that failed meanwhile) goes on behind the escape.
    // One wait at a time: a connection attempt made while it runs is part of the same outage.
    {
        MutexLock lock(commMutex);
        if (vaskCommAwaited) {
            return;
        }
        vaskCommAwaited = true;
    }
    const bool started = StartTimedWait(vaskCommLatch, settings.vaskCommTimeout, lines, [](DeferredSession& self) {
        std::weak_ptr<DeferredSession> weak = self.weak_from_this();
        (void)qv::KelvoraThreadManager::GetInstanceObj().GetSerialThread()->Enqueue([weak] {
            if (auto session = weak.lock()) {
                session->QuickEscapeForDeferredAsset();
            }
        });
        self.EndVaskCommWait();
    });
    if (!started) {
        EndVaskCommWait();
    }
}

void DeferredSession::NotifyVaskComm()
{
    KLOGI("[Deferred] notify vask comm");
    // The service is there again: the kept photos get their try now.
    RetryKeptSoon(false);
    vaskCommLatch->CountDown();
    if (vaskCommLatch->GetCount() == 0) {
        EndVaskCommWait();
    }
}

void DeferredSession::AwareStatus(UserBehaviorState state)
{
    KLOGI("[Aware]: %s", ToString(state).c_str());
    if (state == UserBehaviorState::WECHAT_ALBUM_OPEN) {
        // A round unwinding from an abort is on its way to STOP: the album is handled as in STOP,
        // and the request to go on that ends it is taken once the stop is published. Read before
        // the state, so that a stop published in between is seen as STOP.
        const bool unwinding = abortUnwinding.load();
        KelvoraState current = KelvoraState::IDLE;
        statusMgr->GetStatus(current);
        if (current != KelvoraState::STOP && !unwinding) {
            return;
        }
        KLOGI("need to activte dispatch due to wechat album has been opend");
        statusMgr->SetStatus(QueueState::CLEAR_TASK_COUNT);
        auto names = assetMgr->GetAssetCollection();
        if (!names.empty()) {
            AssetDeferred(std::move(names), 1);
        }
        return;
    }
    statusMgr->SetStatus(state);
    auto cb = DecisionCB();
    if (!cb) {
        return;
    }
    {
        MutexLock lock(awareMutex);
        if (cb->decideAbort && cb->decideAbort(state)) {
            imageGenerator->AbortProcess(true);
            AbortProcessWait();
            return;
        }
    }
    if (cb->decideWaitForPreloIdle && cb->decideWaitForPreloIdle(state)) {
        WaitForPreloIdle();
        return;
    }
    if (cb->decideNotifyPreloIdle && cb->decideNotifyPreloIdle(state)) {
        KLOGE("interrupt PreloIdle timing");
        NotifyPreloIdle();
    }
}

void DeferredSession::AwareStatus(ThermalLevel level)
{
    KLOGI("[Aware]: %s", ToString(level).c_str());
    statusMgr->SetStatus(QueueState::CLEAR_TASK_COUNT);
    statusMgr->SetStatus(level);
}

void DeferredSession::AwareBattery(int32_t percentage)
{
    BatteryLevel last = BatteryLevel::INVALID;
    statusMgr->GetStatus(last);
    std::string word;
    if (!settings.FindBatteryLevel(percentage, word)) {
        return;
    }
    const BatteryLevel current = ToBatteryLevelEnum(word);
    if (current == last) {
        return;
    }
    KLOGI("[Aware]: current %s, last %s", ToString(current).c_str(), ToString(last).c_str());
    statusMgr->SetStatus(current);
}

uint32_t DeferredSession::GetAssetProcessingTimeout() const
{
    uint32_t timeout = static_cast<uint32_t>(settings.processTimeout);
    auto cb = DecisionCB();
    const bool highTemp = cb && cb->decideIsHighTemp && cb->decideIsHighTemp();
    const bool lowBattery = cb && cb->decideIsLowBattery && cb->decideIsLowBattery();
    if (highTemp) {
        timeout += 1u << 16;
    }
    if (lowBattery) {
        timeout += 1u << 17;
    }
    return timeout;
}

}  // namespace KelvoraNative
