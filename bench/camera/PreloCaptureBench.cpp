// A burst of 100 captures through the AIDL capture listener (registration, a 4 MB JPEG in a shared
// graphic buffer, the serialization notice) into the real asset generator and asset manager,
// against the floor of writing the same 100 pictures straight to files, each synced. Only the
// library's calls are timed (building the buffers is the capture side's work). max_call_ms is the
// longest single listener call, the time a capture binder thread would be held. To tell the parts
// apart, SafeWrites times the library's own file write and BufferStep the buffer step alone. Files
// go below KELVORA_BENCH_DIR when set, else the system's temporary directory.
#define LOG_TAG "Kelvora_Bench"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "HostStatusMgr.h"
#include "asset/AssetMgr.h"
#include "asset/CommonUtils.h"
#include "asset/QuickEscapeQueue.h"
#include "camera/AssetGenerator.h"
#include "camera/BufferRecord.h"
#include "camera/PreloAidlListener.h"
#include "common/FsRoot.h"
#include "sim/WireBuffers.h"

using namespace KelvoraNative;
namespace fs = std::filesystem;
namespace cfgsvr = aidl::vendor::orvel::hardware::camera::cfgsvr;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kCaptures = 100;
constexpr size_t kPictureBytes = 4 * 1024 * 1024;

std::vector<uint8_t> Picture()
{
    std::vector<uint8_t> bytes(kPictureBytes);
    uint32_t x = 2463534242u;
    for (uint8_t& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return bytes;
}

fs::path ScratchRoot()
{
    const char* base = std::getenv("KELVORA_BENCH_DIR");
    std::string pattern = (base != nullptr && *base != '\0' ? std::string(base) : fs::temp_directory_path().string()) +
                          "/kelvora-prelo-XXXXXX";
    return mkdtemp(pattern.data()) != nullptr ? fs::path(pattern) : fs::path();
}

// The client the generator registers its record with; the benchmark calls the listener itself.
class RecordKeeper : public IPreloClient {
public:
    bool ConnectService() override { return true; }
    void ReleaseService() override {}
    void DealServiceDied() override {}
    bool RegisterServiceCallback() override { return true; }
    void RegisterListener(const std::shared_ptr<AssetGeneratorCB>& cb) override { record = cb; }
    std::shared_ptr<AssetGeneratorCB> record;
};

cfgsvr::AssetInfo Info(const std::string& name, cfgsvr::AssetKind kind)
{
    cfgsvr::AssetInfo info;
    info.createTime = "20260101120000";
    info.kind = kind;
    info.name = name;
    return info;
}

double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void CaptureBurst(benchmark::State& state)
{
    const fs::path root = ScratchRoot();
    SetFsRoot(root.string());
    fs::create_directories(fs::path(HostDataDir()).parent_path());
    fs::create_directories(fs::path(DocumentsCameraDir()).parent_path());
    fs::create_directories(PhotoDir());
    {
        Json suffix;
        suffix["common"]["single"]["original"] = Json();
        suffix["common"]["single"]["processed"] = "";
        auto assets = std::make_shared<AssetMgr>(suffix, std::vector<std::string>{"common"});
        assets->RegisterQueue(QueueType::QUICK, std::make_shared<QuickEscapeQueue<AssetMsg>>("quick"));
        assets->RegisterQueue(QueueType::DEFERRED, std::make_shared<DeferredQueue<AssetMsg>>("common"));
        auto status = std::make_shared<HostStatusMgr>();
        auto client = std::make_shared<RecordKeeper>();
        AssetGenerator generator(client, status, assets);
        auto listener = ndk::SharedRefBase::make<PreloAidlListener>(client->record);

        const std::vector<uint8_t> picture = Picture();
        double longest = 0;
        double perKind[3] = {0, 0, 0};  // registration, picture, serialization
        int round = 0;
        for (auto _ : state) {
            Clock::duration spent{};
            for (int i = 0; i < kCaptures; ++i) {
                const std::string name = "IMG_" + std::to_string(round) + "_" + std::to_string(i);
                cfgsvr::AssetInfo registration = Info(name, cfgsvr::AssetKind::AssetGenerative);
                cfgsvr::AssetInfo jpeg = Info(name, cfgsvr::AssetKind::RealJpeg);
                KelvoraSim::FillBuffers(picture, 2048, 2048, KelvoraSim::BufferFault::kNone, &jpeg.buffers,
                                        &jpeg.bufferDescs);
                cfgsvr::AssetInfo serialized = Info(name, cfgsvr::AssetKind::Serialization);
                const cfgsvr::AssetInfo* calls[3] = {&registration, &jpeg, &serialized};
                for (int k = 0; k < 3; ++k) {
                    const Clock::time_point start = Clock::now();
                    (void)listener->RegisterAsset(*calls[k]);
                    const Clock::duration call = Clock::now() - start;
                    spent += call;
                    perKind[k] += Milliseconds(call);
                    longest = std::max(longest, Milliseconds(call));
                }
            }
            state.SetIterationTime(std::chrono::duration<double>(spent).count());
            for (const auto& entry : fs::directory_iterator(PhotoDir())) {
                fs::remove(entry.path());
            }
            ++round;
        }
        const double captures = static_cast<double>(kCaptures) * static_cast<double>(state.iterations());
        state.counters["max_call_ms"] = longest;
        state.counters["register_ms"] = perKind[0] / captures;
        state.counters["picture_ms"] = perKind[1] / captures;
        state.counters["serialize_ms"] = perKind[2] / captures;
    }
    SetFsRoot("");
    fs::remove_all(root);
}

// The same pictures written straight to files in the same kind of place, each synced.
void DirectWrites(benchmark::State& state)
{
    const fs::path root = ScratchRoot();
    const std::vector<uint8_t> picture = Picture();
    for (auto _ : state) {
        Clock::duration spent{};
        for (int i = 0; i < kCaptures; ++i) {
            const std::string path = (root / ("IMG_" + std::to_string(i) + ".jpg")).string();
            const Clock::time_point start = Clock::now();
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0 || ::write(fd, picture.data(), picture.size()) != static_cast<ssize_t>(picture.size()) ||
                ::fsync(fd) != 0) {
                state.SkipWithError("direct write failed");
            }
            if (fd >= 0) {
                ::close(fd);
            }
            spent += Clock::now() - start;
        }
        state.SetIterationTime(std::chrono::duration<double>(spent).count());
        for (const auto& entry : fs::directory_iterator(root)) {
            fs::remove(entry.path());
        }
    }
    fs::remove_all(root);
}

// The same pictures through the library's whole-or-nothing file write (temporary file, sync,
// rename), to tell the cost of that write from the rest of a capture.
void SafeWrites(benchmark::State& state)
{
    const fs::path root = ScratchRoot();
    const std::vector<uint8_t> picture = Picture();
    for (auto _ : state) {
        Clock::duration spent{};
        for (int i = 0; i < kCaptures; ++i) {
            const std::string path = (root / ("IMG_" + std::to_string(i) + ".jpg")).string();
            const Clock::time_point start = Clock::now();
            if (SaveBuffToFile(path.c_str(), picture.data(), static_cast<uint32_t>(picture.size())) != 0) {
                state.SkipWithError("safe write failed");
            }
            spent += Clock::now() - start;
        }
        state.SetIterationTime(std::chrono::duration<double>(spent).count());
        for (const auto& entry : fs::directory_iterator(root)) {
            fs::remove(entry.path());
        }
    }
    fs::remove_all(root);
}

// The buffer step alone on the same buffers (import, map, write), without listener and asset store.
void BufferStep(benchmark::State& state)
{
    const fs::path root = ScratchRoot();
    const std::vector<uint8_t> picture = Picture();
    for (auto _ : state) {
        Clock::duration spent{};
        for (int i = 0; i < kCaptures; ++i) {
            cfgsvr::AssetInfo jpeg = Info("IMG_" + std::to_string(i), cfgsvr::AssetKind::RealJpeg);
            KelvoraSim::FillBuffers(picture, 2048, 2048, KelvoraSim::BufferFault::kNone, &jpeg.buffers,
                                    &jpeg.bufferDescs);
            const std::string path = (root / (jpeg.name + ".jpg")).string();
            const Clock::time_point start = Clock::now();
            if (!BufferRecordFromAidl(jpeg.buffers.front(), jpeg.bufferDescs.front(), jpeg.name, path).isWritten) {
                state.SkipWithError("buffer step failed");
            }
            spent += Clock::now() - start;
        }
        state.SetIterationTime(std::chrono::duration<double>(spent).count());
        for (const auto& entry : fs::directory_iterator(root)) {
            fs::remove(entry.path());
        }
    }
    fs::remove_all(root);
}

}  // namespace

BENCHMARK(BufferStep)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();
BENCHMARK(SafeWrites)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();
BENCHMARK(DirectWrites)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();
BENCHMARK(CaptureBurst)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();
