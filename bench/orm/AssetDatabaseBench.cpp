// Commits per second of the asset database's writes, against the same statements run straight
// through the SQLite C interface on a file in the same directory. The database directory is
// KELVORA_BENCH_DIR when set, else the system's temporary directory.
#define LOG_TAG "Kelvora_Bench"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "asset/orm/AssetDatabase.h"
#include "asset/orm/AssetTab.h"

using KelvoraNative::AssetDatabase;
using KelvoraNative::AssetType;

namespace {

constexpr int kPrefilledRows = 100;

// A fresh directory for one benchmark's files, removed afterwards.
class ScratchDir {
public:
    ScratchDir()
    {
        const char* base = std::getenv("KELVORA_BENCH_DIR");
        std::string pattern =
            (base != nullptr && *base != '\0' ? std::string(base) : std::filesystem::temp_directory_path().string()) +
            "/kelvora-bench-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    ~ScratchDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string File(const char* name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string Name(int64_t i)
{
    return "IMG_" + std::to_string(i);
}

std::string InsertSql(const std::string& name)
{
    return "insert into `asset_release_table_v1` (`is_cancel`,`is_double_publish`,`is_processed`,`name`,`quality`,"
           "`rollback_count`,`timestamp`,`type`) values (0,0,0,'" +
           name + "',0,0,'20240501101010',1)";
}

std::string UpdateProcessStateSql(const std::string& name)
{
    return "update `asset_release_table_v1` set `is_processed` = 1 where `name` = '" + name + "'";
}

// A handle of its own on a file that already has the asset table.
class RawDatabase {
public:
    explicit RawDatabase(const std::string& path)
    {
        sqlite3_open(path.c_str(), &db_);
        sqlite3_busy_timeout(db_, 1000);
        Run(KelvoraNative::AssetTab(nullptr).createSql());
    }
    ~RawDatabase() { sqlite3_close(db_); }

    bool Run(const std::string& sql)
    {
        sqlite3_stmt* stmt = nullptr;
        int ret = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr);
        if (ret == SQLITE_OK) {
            ret = sqlite3_step(stmt);
        }
        sqlite3_finalize(stmt);
        return ret == SQLITE_DONE || ret == SQLITE_ROW;
    }

    std::string Pragma(const char* name)
    {
        std::string sql = std::string("PRAGMA ") + name;
        sqlite3_stmt* stmt = nullptr;
        std::string value;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
            value = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        }
        sqlite3_finalize(stmt);
        return value;
    }

private:
    sqlite3* db_ = nullptr;
};

enum class Workload { INSERT, UPDATE_PROCESS_STATE };

// Runs `commit` once per iteration (each call is one committed statement) and reports the rate
// with the journal mode and synchronous setting in force on the file. For updates, every row is
// marked unprocessed again after each pass, outside the timing, so that each measured update
// changes its row (SQLite skips writing a row that stays the same).
void MeasureCommits(benchmark::State& state, RawDatabase& raw, Workload workload,
                    const std::function<bool(int64_t)>& commit)
{
    state.SetLabel("journal_mode=" + raw.Pragma("journal_mode") + " synchronous=" + raw.Pragma("synchronous"));
    int64_t i = 0;
    for (auto _ : state) {
        if (workload == Workload::UPDATE_PROCESS_STATE && i > 0 && i % kPrefilledRows == 0) {
            state.PauseTiming();
            raw.Run("update asset_release_table_v1 set is_processed = 0");
            state.ResumeTiming();
        }
        if (!commit(i++)) {
            state.SkipWithError("statement failed");
            break;
        }
    }
    state.counters["commits_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_AssetDatabase_Insert(benchmark::State& state)
{
    ScratchDir dir;
    AssetDatabase db(dir.File("media_asset.db"), 1);
    RawDatabase raw(dir.File("media_asset.db"));
    MeasureCommits(state, raw, Workload::INSERT,
                   [&db](int64_t i) { return db.Insert(Name(i), "20240501101010", AssetType::COMMON, false); });
}

void BM_Sqlite_Insert(benchmark::State& state)
{
    ScratchDir dir;
    RawDatabase raw(dir.File("media_asset.db"));
    MeasureCommits(state, raw, Workload::INSERT, [&raw](int64_t i) { return raw.Run(InsertSql(Name(i))); });
}

void BM_AssetDatabase_UpdateProcessState(benchmark::State& state)
{
    ScratchDir dir;
    AssetDatabase db(dir.File("media_asset.db"), 1);
    RawDatabase raw(dir.File("media_asset.db"));
    for (int i = 0; i < kPrefilledRows; i++) {
        raw.Run(InsertSql(Name(i)));
    }
    MeasureCommits(state, raw, Workload::UPDATE_PROCESS_STATE,
                   [&db](int64_t i) { return db.UpdateProcessState(Name(i % kPrefilledRows)); });
}

void BM_Sqlite_UpdateProcessState(benchmark::State& state)
{
    ScratchDir dir;
    RawDatabase raw(dir.File("media_asset.db"));
    for (int i = 0; i < kPrefilledRows; i++) {
        raw.Run(InsertSql(Name(i)));
    }
    MeasureCommits(state, raw, Workload::UPDATE_PROCESS_STATE,
                   [&raw](int64_t i) { return raw.Run(UpdateProcessStateSql(Name(i % kPrefilledRows))); });
}

}  // namespace

BENCHMARK(BM_AssetDatabase_Insert)->UseRealTime();
BENCHMARK(BM_Sqlite_Insert)->UseRealTime();
BENCHMARK(BM_AssetDatabase_UpdateProcessState)->UseRealTime();
BENCHMARK(BM_Sqlite_UpdateProcessState)->UseRealTime();
