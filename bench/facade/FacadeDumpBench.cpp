// The library's dump with 10,000 photos queued: the time of one KelvoraNativeCreator::Dump (the
// text with every photo listed, written to /dev/null), which must stay within 10 ms. The photos are
// captured through the simulated capture service with the camera open, so none is processed and
// all of them wait in the queues while the dumps run; the session sits in INIT, refused by the
// user behaviour, as on a phone whose user keeps the camera open.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "BenchHost.h"

namespace {

using namespace KelvoraNative;
using kelvora_bench::BenchHost;

void BM_DumpWithQueuedPhotos(benchmark::State& state)
{
    const int photos = static_cast<int>(state.range(0));
    BenchHost host;
    if (!host.Ready() || !host.StartLibrary()) {
        state.SkipWithError("no library on the simulated services");
        return;
    }
    host.Report({UserBehaviorState::LIGHT_ON, UserBehaviorState::CAMERA_OPEN});
    for (int i = 0; i < photos; ++i) {
        KelvoraSim::CaptureAsset asset;
        asset.name = "IMG_DUMP_" + std::to_string(i);
        char created[32];
        std::snprintf(created, sizeof(created), "20260101%09d", i);
        asset.createTime = created;
        asset.width = 64;
        asset.height = 48;
        if (!host.capture->Capture(asset)) {
            state.SkipWithError("a capture failed");
            return;
        }
    }
    if (!host.WaitUntil([&] { return host.Queue().taskRemain == photos; })) {
        state.SkipWithError("the photos were not all queued");
        return;
    }
    const int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
    for (auto _ : state) {
        host.library->Dump(sink, {});
    }
    close(sink);
    // The size of one dump, for the record.
    const int memory = memfd_create("dump", MFD_CLOEXEC);
    host.library->Dump(memory, {});
    struct stat info {};
    fstat(memory, &info);
    close(memory);
    state.counters["bytes"] = static_cast<double>(info.st_size);
    state.counters["photos"] = photos;
}

BENCHMARK(BM_DumpWithQueuedPhotos)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
