// An idle library: started through the facade with the simulated services connected, one photo
// processed and published (so that the pool's workers, the binder threads and the executor have all
// run), then no work, left alone for 60 s. Every wake-up of a thread of the process in that time (its
// voluntary and involuntary context switches, from /proc/self/task/*/status) is counted, together
// with the process's CPU time (/proc/self/stat). The library's configured timers (the pool's idle
// time of 1000 s, the resume timer's idle time of 60 s, the session's waits, armed only with work)
// do not fire in the window, so every wake-up counted is one too many. The benchmark's own thread,
// which sleeps through the window, is left out.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "BenchHost.h"
#include "kelvora_platform/testing/ServiceControl.h"

namespace {

using namespace KelvoraNative;
using kelvora_bench::BenchHost;

constexpr std::chrono::seconds kIdle{60};

struct ThreadCounts {
    std::string name;
    long long switches = 0;  // voluntary + involuntary
};

std::map<int, ThreadCounts> ReadThreads()
{
    std::map<int, ThreadCounts> threads;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        const int tid = std::stoi(entry.path().filename().string());
        ThreadCounts counts;
        std::ifstream comm(entry.path() / "comm");
        std::getline(comm, counts.name);
        std::ifstream status(entry.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            long long value = 0;
            if (std::sscanf(line.c_str(), "voluntary_ctxt_switches: %lld", &value) == 1 ||
                std::sscanf(line.c_str(), "nonvoluntary_ctxt_switches: %lld", &value) == 1) {
                counts.switches += value;
            }
        }
        threads[tid] = counts;
    }
    return threads;
}

// User and system CPU time of the whole process, in clock ticks.
long long ProcessTicks()
{
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The fields after the command name, which is in parentheses and may hold blanks.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long long utime = 0;
    long long stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) utime = std::stoll(field);
        if (i == 15) {
            stime = std::stoll(field);
            break;
        }
    }
    return utime + stime;
}

void BM_IdleWakeUps(benchmark::State& state)
{
    BenchHost host;
    if (!host.Ready() || !host.StartLibrary()) {
        state.SkipWithError("no library on the simulated services");
        return;
    }
    host.vask->SetLatency(std::chrono::milliseconds(0));
    host.ReportBattery(80);
    KelvoraSim::CaptureAsset asset;
    asset.name = "IMG_IDLE";
    const bool round = host.capture->Capture(asset) && host.capture->NotifyStatus(1);
    host.Report({UserBehaviorState::CAMERA_CLOSE, UserBehaviorState::CAMERA_HAL_CLOSE, UserBehaviorState::PHOTOS_CLOSE,
                 UserBehaviorState::LIGHT_OFF});
    if (!round || !host.WaitUntil([&] {
            return host.Published() == 1 && host.State() == KelvoraState::IDLE && host.Queue().taskRemain == 0;
        })) {
        state.SkipWithError("the photo was not published");
        return;
    }
    // The round's last binder calls end before the window opens.
    if (!kelvora::platform::testing::WaitBinderIdle()) {
        state.SkipWithError("the binder threads stayed busy");
        return;
    }
    const int self = static_cast<int>(gettid());
    long long wakeUps = 0;
    long long ticks = 0;
    std::string busy;
    std::string names;
    size_t threads = 0;
    for (auto _ : state) {
        const auto before = ReadThreads();
        const long long ticksBefore = ProcessTicks();
        std::this_thread::sleep_for(kIdle);
        const long long ticksAfter = ProcessTicks();
        const auto after = ReadThreads();
        ticks += ticksAfter - ticksBefore;
        threads = after.size();
        for (const auto& [tid, counts] : after) {
            names += counts.name + " ";
            if (tid == self) {
                continue;
            }
            auto earlier = before.find(tid);
            // A thread born in the window woke at least once.
            const long long woke = counts.switches - (earlier == before.end() ? 0 : earlier->second.switches);
            if (woke > 0) {
                wakeUps += woke;
                busy += counts.name + "[" + std::to_string(tid) + "]:" + std::to_string(woke) + " ";
            }
        }
        for (const auto& [tid, counts] : before) {
            if (tid != self && after.count(tid) == 0) {
                ++wakeUps;  // it woke to end
                busy += counts.name + "[" + std::to_string(tid) + "]:ended ";
            }
        }
    }
    state.counters["wake_ups"] = static_cast<double>(wakeUps);
    state.counters["cpu_ms"] = static_cast<double>(ticks) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    state.counters["threads"] = static_cast<double>(threads);
    state.SetLabel((busy.empty() ? std::string("no thread woke") : "woke: " + busy) + "; threads: " + names);
}
BENCHMARK(BM_IdleWakeUps)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
