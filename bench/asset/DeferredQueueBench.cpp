// Cost of taking one asset from a deferred queue as the queue grows: every dequeue writes its
// queue dumps to the log, so this shows whether their cost follows the number of queued names.
// Compare the time per iteration at 10,000 queued assets with the one at 100 in the same run.
#define LOG_TAG "Kelvora_Bench"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "asset/DeferredQueue.h"

using KelvoraNative::AssetMsg;
using KelvoraNative::AssetQuality;
using KelvoraNative::AssetStage;
using KelvoraNative::AssetType;
using KelvoraNative::DeferredQueue;

namespace {

// A queue holding `count` waiting assets with their unprocessed pictures, named like the capture
// side names them and listed by Assemble.
void Fill(DeferredQueue<AssetMsg>& queue, int64_t count)
{
    for (int64_t i = 0; i < count; ++i) {
        AssetMsg msg;
        msg.name = "IMG_20240501_101010_" + std::to_string(i);
        msg.createTime = std::to_string(1714558210000 + i);
        msg.type = AssetType::COMMON;
        msg.quality = AssetQuality::LOW;
        queue.Enqueue(std::move(msg));
    }
    queue.Assemble();
}

// One dispatch step at a steady queue size: the newest asset is taken and put back at the front.
void BM_DequeueAndRequeue(benchmark::State& state)
{
    DeferredQueue<AssetMsg> queue("common");
    Fill(queue, state.range(0));
    for (auto _ : state) {
        AssetMsg* msg = queue.DequeuePtr();
        benchmark::DoNotOptimize(msg);
        queue.Requeue(msg);
    }
}
BENCHMARK(BM_DequeueAndRequeue)->Arg(100)->Arg(1000)->Arg(10000);

// The pipeline-idle report during a burst over a backlog: a photo is registered and gets its
// picture, the camera reports idle (Assemble, the time measured) and one photo is processed, so
// the backlog stays at its size. Compare 10,000 queued with 100 in the same run.
void BM_AssembleAtEachIdleReport(benchmark::State& state)
{
    DeferredQueue<AssetMsg> queue("common");
    Fill(queue, state.range(0));
    int64_t shot = state.range(0);
    for (auto _ : state) {
        AssetMsg msg;
        msg.name = "IMG_20240501_101010_" + std::to_string(shot);
        msg.createTime = std::to_string(1714558210000 + shot);
        msg.type = AssetType::COMMON;
        ++shot;
        const std::string name = msg.name;
        queue.EnqueueRegistered(std::move(msg));
        queue.AccessNamed(name, [](AssetMsg& m) { m.quality = AssetQuality::LOW; });

        const auto start = std::chrono::steady_clock::now();
        queue.Assemble();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());

        AssetMsg* done = queue.DequeuePtr();
        queue.Access(done, [](AssetMsg& m) { m.stage = AssetStage::DESTROY; });
    }
}
BENCHMARK(BM_AssembleAtEachIdleReport)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->UseManualTime()
    ->Iterations(200)
    ->Repetitions(5)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
