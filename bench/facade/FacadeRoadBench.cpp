// The whole road of a photo through the library, per asset, against its floor. The road: 1,000
// captures with the camera open (registration, a 4 MB JPEG, the serialization notice), then the
// user leaves and every asset is processed by the simulated post-processing service (no latency,
// a 4 MB processed JPEG) and published, until the round has finished. The floor: the same synced
// file writes and the same SQLite commits (write-ahead log, full synchronous commits), done directly
// on one thread. Both run in each iteration, so their ratio comes from the same machine load.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchHost.h"
#include "common/FsRoot.h"

namespace {

namespace fs = std::filesystem;
using namespace KelvoraNative;
using kelvora_bench::BenchHost;
using Clock = std::chrono::steady_clock;

constexpr size_t kPictureBytes = 4u << 20;

std::string AssetName(int i) { return "IMG_ROAD_" + std::to_string(i); }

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
              Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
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
        return Exec("insert into asset_release_table_v1 (is_cancel, is_double_publish, is_processed, name, quality, "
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
// round's two deletions.
bool RunFloor(const std::string& dir, int assets, const std::vector<uint8_t>& capture,
              const std::vector<uint8_t>& processed)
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

// One round of the library: captures with the camera open, then the user leaves; until every
// asset is published and the session is idle with no task left.
bool RunRoad(BenchHost& host, int assets, const std::shared_ptr<const std::vector<uint8_t>>& capture)
{
    for (int i = 0; i < assets; ++i) {
        kelvora::sim::CaptureAsset asset;
        asset.name = AssetName(i);
        asset.jpeg = capture;
        if (!host.capture->Capture(asset)) {
            return false;
        }
    }
    host.capture->NotifyStatus(1);  // the camera pipeline is idle
    host.Report({UserBehaviorState::CAMERA_CLOSE, UserBehaviorState::CAMERA_HAL_CLOSE,
                 UserBehaviorState::PHOTOS_CLOSE, UserBehaviorState::LIGHT_OFF});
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
    kelvora::sim::VaskAnswer answer;
    answer.jpeg = processed;
    host.vask->SetAnswer(answer);
    host.vask->SetLatency(std::chrono::milliseconds(0));
    host.ReportBattery(80);
    const std::string floorDir = host.Root() + "/floor";

    double roadSeconds = 0;
    double floorSeconds = 0;
    for (auto _ : state) {
        host.Report({UserBehaviorState::LIGHT_ON, UserBehaviorState::CAMERA_OPEN});
        const Clock::time_point roadStart = Clock::now();
        if (!RunRoad(host, assets, capture)) {
            state.SkipWithError("the round did not publish every asset");
            break;
        }
        const Clock::time_point roadEnd = Clock::now();
        host.ClearPublished();
        if (!RunFloor(floorDir, assets, *capture, *processed)) {
            state.SkipWithError("the floor's writes failed");
            break;
        }
        const Clock::time_point floorEnd = Clock::now();
        const double road = std::chrono::duration<double>(roadEnd - roadStart).count();
        roadSeconds += road;
        floorSeconds += std::chrono::duration<double>(floorEnd - roadEnd).count();
        state.SetIterationTime(road);
    }
    const double done = static_cast<double>(state.iterations()) * assets;
    if (done > 0 && floorSeconds > 0) {
        state.counters["road_ms_per_asset"] = roadSeconds * 1000 / done;
        state.counters["floor_ms_per_asset"] = floorSeconds * 1000 / done;
        state.counters["road_to_floor"] = roadSeconds / floorSeconds;
    }
}
BENCHMARK(BM_RoadAgainstFloor)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
