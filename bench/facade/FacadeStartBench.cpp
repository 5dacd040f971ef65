// Start-up of the whole library with a backlog: 10,000 unfinished rows in the asset table, from
// the facade's construction until the rebuild has reported REBUILD_DONE, on the simulated
// services. The rows stay unfinished between iterations: the user never leaves the camera, so
// nothing is dispatched.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "AwarenessService.h"
#include "HostStatusMgr.h"
#include "common/FsRoot.h"
#include "kelvora/KelvoraNativeCreator.h"
#include "sim/SimCaptureService.h"
#include "sim/SimVaskService.h"

namespace {

namespace fs = std::filesystem;
using namespace KelvoraNative;

constexpr int kRows = 10000;

bool FillTable(const std::string& file)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) {
        return false;
    }
    bool ok = sqlite3_exec(db,
                           "create table if not exists asset_release_table_v1 (id INTEGER NOT NULL PRIMARY KEY "
                           "AUTOINCREMENT, name TEXT NOT NULL, timestamp TEXT NOT NULL, type INTEGER NOT NULL, quality "
                           "INTEGER NOT NULL, is_processed INTEGER NOT NULL, rollback_count INTEGER NOT NULL, is_cancel "
                           "INTEGER NOT NULL, is_double_publish INTEGER NOT NULL, reserve1 INTEGER, reserve2 TEXT);"
                           "begin;",
                           nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt* insert = nullptr;
    ok = ok && sqlite3_prepare_v2(db,
                                  "insert into asset_release_table_v1 (name, timestamp, type, quality, is_processed, "
                                  "rollback_count, is_cancel, is_double_publish) values (?, '20260101120000', 1, 4, 0, "
                                  "0, 0, 0)",
                                  -1, &insert, nullptr) == SQLITE_OK;
    for (int i = 0; ok && i < kRows; ++i) {
        const std::string name = "IMG_B_" + std::to_string(i);
        sqlite3_bind_text(insert, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        ok = sqlite3_step(insert) == SQLITE_DONE;
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    ok = ok && sqlite3_exec(db, "commit;", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

void BM_StartWithBacklogToRebuildDone(benchmark::State& state)
{
    std::string pattern = (fs::temp_directory_path() / "kelvora-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        state.SkipWithError("no temporary root");
        return;
    }
    SetFsRoot(pattern);
    fs::create_directories(fs::path(HostDataDir()));
    fs::create_directories(fs::path(DocumentsCameraDir()).parent_path());
    fs::create_directories(PhotoDir());
    fs::create_directories(fs::path(ConfigFilePath()).parent_path());
    fs::copy_file(KELVORA_BENCH_CONFIG, ConfigFilePath());
    if (!FillTable(HostDataDir() + "/media_asset.db")) {
        state.SkipWithError("could not fill the asset table");
        return;
    }
    auto capture = kelvora::sim::SimCaptureService::Start(kelvora::sim::SimFlavour::kAidl);
    auto vask = kelvora::sim::SimVaskService::Start(kelvora::sim::SimFlavour::kAidl);
    auto awareness = KelvoraSim::AwarenessService::Install();

    for (auto _ : state) {
        std::shared_ptr<IStatusMgr> status = std::make_shared<HostStatusMgr>();
        auto library = std::make_unique<KelvoraNativeCreator>(status);
        library->Init();
        QueueMsg queue;
        status->GetStatus(queue);
        if (queue.taskRemain != kRows) {
            state.SkipWithError("the rebuild did not report every row");
            break;
        }
        state.PauseTiming();
        library.reset();
        state.ResumeTiming();
    }
    capture.reset();
    vask.reset();
    SetFsRoot("");
    std::error_code ignored;
    fs::remove_all(pattern, ignored);
}
BENCHMARK(BM_StartWithBacklogToRebuildDone)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
