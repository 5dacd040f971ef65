// Start-up of the whole library with a backlog: 10,000 unfinished rows in the asset table, from
// the facade's construction until the rebuild has reported REBUILD_DONE, on the simulated
// services. The rows stay unfinished between iterations: the user never leaves the camera, so
// nothing is dispatched. The rebuild runs inside Init, so at its return taskRemain holds every row;
// the snapshot's state is no sign of it: REBUILD_DONE starts the first run, whose Init step on the
// serial executor, often before Init here has returned, sets it back to REBUILD_INVALID.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "BenchHost.h"
#include "common/FsRoot.h"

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
    bool ok =
        sqlite3_exec(db,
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
    kelvora_bench::BenchHost host;
    std::error_code error;
    fs::create_directories(fs::path(HostDataDir()), error);
    if (!host.Ready() || !FillTable(HostDataDir() + "/media_asset.db")) {
        state.SkipWithError("could not fill the asset table");
        return;
    }
    for (auto _ : state) {
        if (!host.StartLibrary()) {
            state.SkipWithError("no library on the simulated services");
            break;
        }
        if (host.Queue().taskRemain != kRows) {
            state.SkipWithError("the rebuild did not report every row");
            break;
        }
        state.PauseTiming();
        host.StopLibrary();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartWithBacklogToRebuildDone)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
