// The library's two reactions to the user, through the facade on the simulated services, each from
// the host's report to the moment the call reaches the post-processing service:
// - abort: from the report that the camera opened to AbortTask;
// - dispatch: from the last behaviour report that lets the library dispatch (the screen going off
//   after the camera and the gallery closed) to the process task.
// One asset goes round 1,000 times: the user leaves, the asset is dispatched and held at the
// service, the camera opens, the processing is aborted and the round stops.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "BenchHost.h"

namespace {

using namespace KelvoraNative;
using kelvora_bench::BenchHost;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 1000;
constexpr std::chrono::seconds kCallBound{30};

// When the calls of interest reached the service, as its hook saw them.
struct Arrivals {
    std::mutex mutex;
    std::condition_variable changed;
    size_t processTasks = 0;  // guarded by mutex, as are the two times
    size_t aborts = 0;
    Clock::time_point lastProcess;
    Clock::time_point lastAbort;

    void Note(const std::string& call)
    {
        const Clock::time_point now = Clock::now();
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (call.rfind("TriggerTask 3 ", 0) == 0) {
                ++processTasks;
                lastProcess = now;
            } else if (call == "AbortTask") {
                ++aborts;
                lastAbort = now;
            }
        }
        changed.notify_all();
    }

    // Waits until `count` (processTasks or aborts) passes `seen`; the arrival time, or nothing.
    bool WaitPast(size_t Arrivals::*count, size_t seen, Clock::time_point Arrivals::*time, Clock::time_point& at)
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!changed.wait_for(lock, kCallBound, [&] { return this->*count > seen; })) {
            return false;
        }
        at = this->*time;
        return true;
    }
};

class Rounds {
public:
    explicit Rounds(BenchHost& host) : host_(host) {}

    // The camera is open when the asset is captured; the library initialises and waits.
    bool Prepare()
    {
        auto arrivals = arrivals_;
        host_.vask->OnCallForTesting([arrivals](const std::string& call) { arrivals->Note(call); });
        host_.vask->HoldAnswers(true);
        host_.Report({UserBehaviorState::LIGHT_ON, UserBehaviorState::CAMERA_OPEN});
        host_.ReportBattery(80);
        KelvoraSim::CaptureAsset asset;
        asset.name = "IMG_LATENCY";
        if (!host_.capture->Capture(asset) || !host_.capture->NotifyStatus(1)) {
            return false;
        }
        return host_.WaitUntil([this] { return host_.State() == KelvoraState::INIT; });
    }

    // One round; the two latencies in microseconds.
    bool Run(double& dispatchUs, double& abortUs)
    {
        if (!host_.WaitUntil([this] {
                const KelvoraState state = host_.State();
                return state == KelvoraState::INIT || state == KelvoraState::STOP;
            })) {
            return false;
        }
        host_.Report(
            {UserBehaviorState::CAMERA_CLOSE, UserBehaviorState::CAMERA_HAL_CLOSE, UserBehaviorState::PHOTOS_CLOSE});
        size_t seen = Count(&Arrivals::processTasks);
        const Clock::time_point allowed = Clock::now();
        host_.Report({UserBehaviorState::LIGHT_OFF});
        Clock::time_point processed;
        if (!arrivals_->WaitPast(&Arrivals::processTasks, seen, &Arrivals::lastProcess, processed)) {
            return false;
        }
        host_.Report({UserBehaviorState::LIGHT_ON});
        seen = Count(&Arrivals::aborts);
        const Clock::time_point opened = Clock::now();
        host_.Report({UserBehaviorState::CAMERA_OPEN});
        Clock::time_point aborted;
        if (!arrivals_->WaitPast(&Arrivals::aborts, seen, &Arrivals::lastAbort, aborted)) {
            return false;
        }
        dispatchUs = std::chrono::duration<double, std::micro>(processed - allowed).count();
        abortUs = std::chrono::duration<double, std::micro>(aborted - opened).count();
        return true;
    }

    void Finish() { host_.vask->OnCallForTesting(nullptr); }

private:
    size_t Count(size_t Arrivals::*count)
    {
        std::lock_guard<std::mutex> lock(arrivals_->mutex);
        return (*arrivals_).*count;
    }

    BenchHost& host_;
    std::shared_ptr<Arrivals> arrivals_ = std::make_shared<Arrivals>();
};

enum class Measure { kAbort, kDispatch };

void RunRounds(benchmark::State& state, Measure measure)
{
    BenchHost host;
    if (!host.Ready() || !host.StartLibrary()) {
        state.SkipWithError("no library on the simulated services");
        return;
    }
    Rounds rounds(host);
    if (!rounds.Prepare()) {
        state.SkipWithError("the library did not take the asset");
        return;
    }
    std::vector<double> samples;
    samples.reserve(kRounds);
    for (auto _ : state) {
        for (int i = 0; i < kRounds; ++i) {
            double dispatchUs = 0;
            double abortUs = 0;
            if (!rounds.Run(dispatchUs, abortUs)) {
                state.SkipWithError("a round did not reach the service");
                break;
            }
            samples.push_back(measure == Measure::kAbort ? abortUs : dispatchUs);
        }
    }
    rounds.Finish();
    state.counters["p50_us"] = kelvora_bench::Percentile(samples, 50);
    state.counters["p99_us"] = kelvora_bench::Percentile(samples, 99);
    state.counters["max_us"] = samples.empty() ? 0 : samples.back();
    state.counters["rounds"] = static_cast<double>(samples.size());
}

void BM_AbortLatencyCameraOpenToAbortTask(benchmark::State& state) { RunRounds(state, Measure::kAbort); }
BENCHMARK(BM_AbortLatencyCameraOpenToAbortTask)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_DispatchLatencyAllowedToProcessTask(benchmark::State& state) { RunRounds(state, Measure::kDispatch); }
BENCHMARK(BM_DispatchLatencyAllowedToProcessTask)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
