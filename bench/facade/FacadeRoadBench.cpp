// The whole road of a photo through the library, per asset, against its floor. The road: 1,000
// captures with the camera open (registration, a 4 MB JPEG, the serialization notice), then the
// user leaves and every asset is processed by the simulated post-processing service (no latency,
// a 4 MB processed JPEG) and published, until the round has finished. The floor: the same synced
// file writes and the same SQLite commits (write-ahead log, full synchronous commits), done directly
// on one thread. Both run in each iteration, so their ratio comes from the same machine load. Each
// is timed on the clock and in CPU (the process's CPU time, every thread of it), and the one-minute
// load at the end is reported beside the figures.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchHost.h"
#include "common/FsRoot.h"
#include "sim/JpegBuffer.h"

namespace {

namespace fs = std::filesystem;
using namespace KelvoraNative;
using kelvora_bench::BenchHost;
using Clock = std::chrono::steady_clock;

constexpr size_t kPictureBytes = 4u << 20;

std::string AssetName(int i) { return "IMG_ROAD_" + std::to_string(i); }

// The CPU seconds the whole process has used so far, on every thread.
double ProcessCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The one-minute load average of the machine.
double LoadAverage()
{
    std::ifstream in("/proc/loadavg");
    double load = 0;
    in >> load;
    return load;
}

// What the library does to the disk for one picture: a hidden file beside the destination, written
// and synced, renamed over it, and the directory synced.
bool WriteSynced(const std::string& dir, const std::string& name, const std::vector<uint8_t>& bytes)
{
    const std::string pending = dir + "/." + name + ".part";
    FILE* file = fopen(pending.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    ok = fflush(file) == 0 && fsync(fileno(file)) == 0 && ok;
    ok = fclose(file) == 0 && ok;
    ok = ok && rename(pending.c_str(), (dir + "/" + name).c_str()) == 0;
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ok = ok && fd >= 0 && fsync(fd) == 0;
    if (fd >= 0) {
        close(fd);
    }
    return ok;
}

// The floor's table: the library's schema, journal mode and synchronous setting; one commit per
// statement, as the library's statements are.
class FloorTable {
public:
    explicit FloorTable(const std::string& path)
    {
        ok_ = sqlite3_open(path.c_str(), &db_) == SQLITE_OK &&
              Exec(
                  "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                  "create table if not exists asset_release_table_v1 (id INTEGER NOT NULL PRIMARY KEY "
                  "AUTOINCREMENT, name TEXT NOT NULL, timestamp TEXT NOT NULL, type INTEGER NOT NULL, quality "
                  "INTEGER NOT NULL, is_processed INTEGER NOT NULL, rollback_count INTEGER NOT NULL, is_cancel "
                  "INTEGER NOT NULL, is_double_publish INTEGER NOT NULL, reserve1 INTEGER, reserve2 TEXT);");
    }
    ~FloorTable() { sqlite3_close(db_); }
    FloorTable(const FloorTable&) = delete;
    FloorTable& operator=(const FloorTable&) = delete;

    bool Ok() const { return ok_; }
    bool Exec(const std::string& sql) { return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }
    bool Insert(const std::string& name)
    {
        return Exec(
            "insert into asset_release_table_v1 (is_cancel, is_double_publish, is_processed, name, quality, "
            "rollback_count, timestamp, type) values (0, 0, 0, '" +
            name + "', 0, 0, '20260101120000', 1)");
    }
    bool Update(const std::string& name, const char* column, int value)
    {
        return Exec(std::string("update asset_release_table_v1 set ") + column + " = " + std::to_string(value) +
                    " where name = '" + name + "'");
    }

private:
    sqlite3* db_ = nullptr;
    bool ok_ = false;
};

// The floor of `assets` pictures in `dir`: per asset the capture file, the row and its two quality
// changes, then the published picture, the capture file's removal and the processed mark, then the
// round's two deletions. `captured` is when the capture part ended.
bool RunFloor(const std::string& dir, int assets, const std::vector<uint8_t>& capture,
              const std::vector<uint8_t>& processed, Clock::time_point& captured)
{
    fs::create_directories(dir + "/capture");
    fs::create_directories(dir + "/photo");
    FloorTable table(dir + "/floor.db");
    bool ok = table.Ok();
    for (int i = 0; ok && i < assets; ++i) {
        const std::string name = AssetName(i);
        ok = table.Insert(name) && WriteSynced(dir + "/capture", name + ".jpg", capture) &&
             table.Update(name, "quality", 1) && table.Update(name, "quality", 4);
    }
    captured = Clock::now();
    for (int i = 0; ok && i < assets; ++i) {
        const std::string name = AssetName(i);
        ok = WriteSynced(dir + "/photo", name + ".jpg", processed) &&
             unlink((dir + "/capture/" + name + ".jpg").c_str()) == 0 && table.Update(name, "is_processed", 1);
    }
    ok = ok && table.Exec("delete from asset_release_table_v1 where is_processed = 1") &&
         table.Exec("delete from asset_release_table_v1 where quality in (0, 5)");
    std::error_code ignored;
    fs::remove_all(dir + "/photo", ignored);
    fs::remove_all(dir + "/capture", ignored);
    fs::remove(dir + "/floor.db", ignored);
    fs::remove(dir + "/floor.db-wal", ignored);
    fs::remove(dir + "/floor.db-shm", ignored);
    return ok;
}

// The simulated camera's own share of one asset, which a device's camera spends in its own
// processes: the copy of the picture and the shared-memory buffer of the capture and of the
// answer. Seconds per asset, the mean of `rounds`; `cpu` receives the CPU seconds per asset.
double CameraShare(const KelvoraSim::CaptureAsset& asset, const KelvoraSim::VaskAnswer& answer, int rounds, double& cpu)
{
    const double cpuStart = ProcessCpuSeconds();
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        KelvoraSim::JpegBuffer capture(KelvoraSim::SimCaptureService::UnprocessedJpeg(asset), asset.width, asset.height,
                                       KelvoraSim::BufferFault::kNone);
        KelvoraSim::JpegBuffer processed(KelvoraSim::SimVaskService::AnswerJpeg(answer), answer.width, answer.height,
                                         KelvoraSim::BufferFault::kNone);
        benchmark::DoNotOptimize(capture.fd());
        benchmark::DoNotOptimize(processed.fd());
    }
    cpu = (ProcessCpuSeconds() - cpuStart) / rounds;
    return std::chrono::duration<double>(Clock::now() - start).count() / rounds;
}

// One round of the library: captures with the camera open, then the user leaves; until every
// asset is published and the session is idle with no task left. `captured` is when the last
// capture was delivered.
bool RunRoad(BenchHost& host, int assets, const std::shared_ptr<const std::vector<uint8_t>>& capture,
             Clock::time_point& captured)
{
    for (int i = 0; i < assets; ++i) {
        KelvoraSim::CaptureAsset asset;
        asset.name = AssetName(i);
        asset.jpeg = capture;
        if (!host.capture->Capture(asset)) {
            return false;
        }
    }
    captured = Clock::now();
    host.capture->NotifyStatus(1);  // the camera pipeline is idle
    host.Report({UserBehaviorState::CAMERA_CLOSE, UserBehaviorState::CAMERA_HAL_CLOSE, UserBehaviorState::PHOTOS_CLOSE,
                 UserBehaviorState::LIGHT_OFF});
    return host.WaitUntil([&] {
        return host.Published() >= static_cast<size_t>(assets) && host.State() == KelvoraState::IDLE &&
               host.Queue().taskRemain == 0;
    });
}

void BM_RoadAgainstFloor(benchmark::State& state)
{
    const int assets = static_cast<int>(state.range(0));
    BenchHost host;
    if (!host.Ready() || !host.StartLibrary()) {
        state.SkipWithError("no library on the simulated services");
        return;
    }
    const auto capture = kelvora_bench::CameraSizedJpeg(kPictureBytes, false);
    const auto processed = kelvora_bench::CameraSizedJpeg(kPictureBytes, true);
    KelvoraSim::VaskAnswer answer;
    answer.jpeg = processed;
    host.vask->SetAnswer(answer);
    host.vask->SetLatency(std::chrono::milliseconds(0));
    host.ReportBattery(80);
    const std::string floorDir = host.Root() + "/floor";

    KelvoraSim::CaptureAsset sample;
    sample.jpeg = capture;
    // Seconds of the whole road and of its capture part, of the floor and of its capture part, and
    // the camera's share per asset.
    double road[2] = {0, 0};
    double floor[2] = {0, 0};
    double camera = 0;
    // CPU seconds of the road, of the floor and of the camera's share per asset.
    double roadCpu = 0;
    double floorCpu = 0;
    double cameraCpu = 0;
    auto seconds = [](Clock::time_point from, Clock::time_point to) {
        return std::chrono::duration<double>(to - from).count();
    };
    for (auto _ : state) {
        host.Report({UserBehaviorState::LIGHT_ON, UserBehaviorState::CAMERA_OPEN});
        const double roadCpuStart = ProcessCpuSeconds();
        const Clock::time_point roadStart = Clock::now();
        Clock::time_point roadCaptured;
        if (!RunRoad(host, assets, capture, roadCaptured)) {
            state.SkipWithError("the round did not publish every asset");
            break;
        }
        const Clock::time_point roadEnd = Clock::now();
        roadCpu += ProcessCpuSeconds() - roadCpuStart;
        host.ClearPublished();
        const double floorCpuStart = ProcessCpuSeconds();
        const Clock::time_point floorStart = Clock::now();
        Clock::time_point floorCaptured;
        if (!RunFloor(floorDir, assets, *capture, *processed, floorCaptured)) {
            state.SkipWithError("the floor's writes failed");
            break;
        }
        const Clock::time_point floorEnd = Clock::now();
        floorCpu += ProcessCpuSeconds() - floorCpuStart;
        double cameraCpuPerAsset = 0;
        camera += CameraShare(sample, answer, 50, cameraCpuPerAsset);
        cameraCpu += cameraCpuPerAsset;
        road[0] += seconds(roadStart, roadEnd);
        road[1] += seconds(roadStart, roadCaptured);
        floor[0] += seconds(floorStart, floorEnd);
        floor[1] += seconds(floorStart, floorCaptured);
        state.SetIterationTime(seconds(roadStart, roadEnd));
    }
    const double done = static_cast<double>(state.iterations()) * assets;
    if (done > 0 && floor[1] > 0 && floor[0] > floor[1]) {
        state.counters["road_ms_per_asset"] = road[0] * 1000 / done;
        state.counters["floor_ms_per_asset"] = floor[0] * 1000 / done;
        state.counters["road_to_floor"] = road[0] / floor[0];
        // The two parts: capture (registration, JPEG, notice) and processing (to publication).
        state.counters["capture_to_floor"] = road[1] / floor[1];
        state.counters["process_to_floor"] = (road[0] - road[1]) / (floor[0] - floor[1]);
        // The road without the simulated camera's share, which the floor does not do.
        const double cameraPerAsset = camera / static_cast<double>(state.iterations());
        state.counters["camera_ms_per_asset"] = cameraPerAsset * 1000;
        state.counters["road_less_camera_to_floor"] = (road[0] - cameraPerAsset * done) / floor[0];
        // The same in CPU time.
        const double cameraCpuShare = cameraCpu / static_cast<double>(state.iterations()) * done;
        state.counters["road_cpu_ms_per_asset"] = roadCpu * 1000 / done;
        state.counters["floor_cpu_ms_per_asset"] = floorCpu * 1000 / done;
        state.counters["camera_cpu_ms_per_asset"] = cameraCpuShare * 1000 / done;
        state.counters["cpu_road_to_floor"] = roadCpu / floorCpu;
        state.counters["cpu_road_less_camera_to_floor"] = (roadCpu - cameraCpuShare) / floorCpu;
    }
    state.counters["load_1min"] = LoadAverage();
}
BENCHMARK(BM_RoadAgainstFloor)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
