// The asset database against SQLite itself, each before/after pair in one run:
// - commits: an insert of the asset database (write-ahead log, synchronous=FULL) against the same
//   insert straight through the SQLite C interface in that mode, and in the rollback-journal mode
//   the database used before, with the same immediate transaction around it;
// - updates by name: at 10 and at 10,000 rows, with the name index and (before) without it;
// - rebuild: AssetMgr::Rebuild of 10,000 and 100,000 rows until the queue is served (alone, and
//   with the opening of the database and its check) against a plain select of the same rows and against
//   the former way of listing them (one map of values and one table object copied per row), with
//   the heap bytes the rebuilt manager keeps per asset (mallinfo2, exact whatever ran before) and
//   the resident growth (meaningful when the benchmark runs alone in its process, as
//   --benchmark_filter=BM_AssetMgr_Rebuild does).
// The files live in KELVORA_BENCH_DIR when set, else in the system's temporary directory.
#define LOG_TAG "Kelvora_Bench"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "asset/AssetMgr.h"
#include "asset/DeferredQueue.h"
#include "asset/orm/AssetDatabase.h"
#include "asset/orm/AssetTab.h"
#include "common/FsRoot.h"
#include "config/Json.h"

using KelvoraNative::AssetDatabase;
using KelvoraNative::AssetMsg;
using KelvoraNative::AssetType;

namespace {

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
    const std::string& Path() const { return path_; }
    std::string File(const char* name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string Name(int64_t i) { return "IMG_" + std::to_string(i); }

std::string InsertSql(const std::string& name)
{
    return "insert into `asset_release_table_v1` (`is_cancel`,`is_double_publish`,`is_processed`,`name`,`quality`,"
           "`rollback_count`,`timestamp`,`type`) values (0,0,0,'" +
           name + "',2,0,'20240501101010',1)";
}

std::string UpdateRollbackSql(const std::string& name, int64_t count)
{
    return "update `asset_release_table_v1` set `rollback_count` = " + std::to_string(count) + " where `name` = '" +
           name + "'";
}

// The current layout (write-ahead log, name index) and the former one (rollback journal, no index).
enum class Journal { WAL, ROLLBACK };

// A handle of its own on the asset table's file, in the given journal mode with full sync; the
// write-ahead-log layout gets the name index the asset database creates.
class RawDatabase {
public:
    RawDatabase(const std::string& path, Journal journal, bool nameIndex = true)
    {
        sqlite3_open(path.c_str(), &db_);
        sqlite3_busy_timeout(db_, 1000);
        Run(journal == Journal::WAL ? "PRAGMA journal_mode=WAL" : "PRAGMA journal_mode=DELETE");
        Run("PRAGMA synchronous=FULL");
        Run(KelvoraNative::AssetTab(nullptr).createSql());
        if (journal == Journal::WAL && nameIndex) {
            Run("create index if not exists asset_release_table_v1_name on asset_release_table_v1 (name)");
        }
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

    // As the asset database's connection committed before: one immediate transaction per statement.
    bool RunInTransaction(const std::string& sql) { return Run("BEGIN IMMEDIATE;") && Run(sql) && Run("COMMIT;"); }

    void Fill(int64_t rows)
    {
        Run("BEGIN;");
        for (int64_t i = 0; i < rows; i++) {
            Run(InsertSql(Name(i)));
        }
        Run("COMMIT;");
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

    // Steps through every row of the table and reads each column once, as a caller of the C
    // interface would to build its records.
    int64_t SelectAll()
    {
        sqlite3_stmt* stmt = nullptr;
        int64_t sum = 0;
        if (sqlite3_prepare_v2(db_, "select * from asset_release_table_v1", -1, &stmt, nullptr) == SQLITE_OK) {
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                for (int i = 0; i < sqlite3_column_count(stmt); i++) {
                    sum += sqlite3_column_type(stmt, i) == SQLITE_TEXT ? sqlite3_column_bytes(stmt, i)
                                                                       : sqlite3_column_int(stmt, i);
                }
            }
        }
        sqlite3_finalize(stmt);
        return sum;
    }

private:
    sqlite3* db_ = nullptr;
};

void Label(benchmark::State& state, RawDatabase& raw)
{
    state.SetLabel("journal_mode=" + raw.Pragma("journal_mode") + " synchronous=" + raw.Pragma("synchronous"));
}

void CountCommits(benchmark::State& state)
{
    state.counters["commits_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// ---- Commits ----

// One insert of each side, kept out of line so that an instruction count can name it, since the
// time of a commit is mostly the file system's sync. Run under
//   valgrind --tool=callgrind --toggle-collect='*InsertOne*'
// with --benchmark_filter=BM_AssetDatabase_Insert (or BM_Sqlite_Insert), callgrind_annotate
// --inclusive=yes gives the instructions of that side's inserts and their number. The library's
// own operations can be named the same way ('KelvoraNative::AssetDatabase::UpdateRollbackCount(*').
[[gnu::noinline]] bool LibraryInsertOne(AssetDatabase& db, int64_t i)
{
    return db.Insert(Name(i), "20240501101010", AssetType::COMMON, false);
}

[[gnu::noinline]] bool RawInsertOne(RawDatabase& raw, Journal journal, int64_t i)
{
    const std::string sql = InsertSql(Name(i));
    return journal == Journal::WAL ? raw.Run(sql) : raw.RunInTransaction(sql);
}

void BM_AssetDatabase_Insert(benchmark::State& state)
{
    ScratchDir dir;
    AssetDatabase db(dir.File("media_asset.db"), 1);
    RawDatabase raw(dir.File("media_asset.db"), Journal::WAL);
    Label(state, raw);
    int64_t i = 0;
    for (auto _ : state) {
        if (!LibraryInsertOne(db, i++)) {
            state.SkipWithError("insert failed");
            break;
        }
    }
    CountCommits(state);
}

void BM_Sqlite_Insert(benchmark::State& state)
{
    const auto journal = static_cast<Journal>(state.range(0));
    ScratchDir dir;
    RawDatabase raw(dir.File("media_asset.db"), journal);
    Label(state, raw);
    int64_t i = 0;
    for (auto _ : state) {
        if (!RawInsertOne(raw, journal, i++)) {
            state.SkipWithError("insert failed");
            break;
        }
    }
    CountCommits(state);
}

// ---- Updates by name ----

void BM_AssetDatabase_UpdateByName(benchmark::State& state)
{
    const int64_t rows = state.range(0);
    ScratchDir dir;
    RawDatabase raw(dir.File("media_asset.db"), Journal::WAL);
    raw.Fill(rows);
    AssetDatabase db(dir.File("media_asset.db"), 1);
    Label(state, raw);
    int64_t i = 0;
    for (auto _ : state) {
        if (!db.UpdateRollbackCount(Name(i % rows), static_cast<int32_t>(i))) {
            state.SkipWithError("update failed");
            break;
        }
        i++;
    }
    CountCommits(state);
}

// Before: the same update on a table without the name index.
void BM_Sqlite_UpdateByNameWithoutIndex(benchmark::State& state)
{
    const int64_t rows = state.range(0);
    ScratchDir dir;
    RawDatabase raw(dir.File("media_asset.db"), Journal::WAL, false);
    raw.Fill(rows);
    Label(state, raw);
    int64_t i = 0;
    for (auto _ : state) {
        if (!raw.RunInTransaction(UpdateRollbackSql(Name(i % rows), i))) {
            state.SkipWithError("update failed");
            break;
        }
        i++;
    }
    CountCommits(state);
}

// ---- Rebuild ----

constexpr int64_t kRebuildRows = 10000;

// The heap bytes in use: unlike the resident size, not blurred by pages the allocator keeps or
// returns, nor by what earlier benchmarks of the process left behind.
double LiveHeapBytes() { return static_cast<double>(mallinfo2().uordblks); }

long ResidentBytes()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// A filesystem root whose database already holds `rows` unfinished assets.
class FilledRoot {
public:
    explicit FilledRoot(int64_t rows)
    {
        KelvoraNative::SetFsRoot(dir_.Path());
        std::filesystem::create_directories(KelvoraNative::HostDataDir());
        std::filesystem::create_directories(std::filesystem::path(KelvoraNative::DocumentsCameraDir()).parent_path());
        RawDatabase(Database(), Journal::WAL).Fill(rows);
    }
    ~FilledRoot() { KelvoraNative::SetFsRoot(""); }
    std::string Database() const { return KelvoraNative::HostDataDir() + "/media_asset.db"; }

private:
    ScratchDir dir_;
};

// Rebuilds the queue, with the timing paused once it is served (REBUILD_DONE) and paused on return
// in any case: what the rebuild does after that (the database's full check) runs beside the
// session's first work.
void RebuildUntilServed(KelvoraNative::AssetMgr& mgr, benchmark::State& state)
{
    bool served = false;
    mgr.Rebuild([&state, &served](KelvoraNative::QueueState queueState) {
        if (queueState == KelvoraNative::QueueState::REBUILD_DONE) {
            state.PauseTiming();
            served = true;
        }
    });
    if (!served) {
        state.PauseTiming();
    }
}

void BM_AssetMgr_Rebuild(benchmark::State& state)
{
    const int64_t rows = state.range(0);
    FilledRoot root(rows);
    KelvoraNative::Json suffix(KelvoraNative::Json::Format::Object);
    suffix["common"] = KelvoraNative::Json();
    double liveBytesPerAsset = 0;
    double residentBytesPerAsset = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto mgr = std::make_unique<KelvoraNative::AssetMgr>(suffix, std::vector<std::string>{"common"});
        mgr->RegisterQueue(KelvoraNative::QueueType::DEFERRED,
                           std::make_shared<KelvoraNative::DeferredQueue<AssetMsg>>("common"));
        const double liveBefore = LiveHeapBytes();
        const long residentBefore = ResidentBytes();
        state.ResumeTiming();
        RebuildUntilServed(*mgr, state);
        // What the rebuilt manager keeps (queue records, database caches), counted while it lives.
        liveBytesPerAsset = std::max(liveBytesPerAsset, (LiveHeapBytes() - liveBefore) / static_cast<double>(rows));
        // The resident growth shows on the first pass only; later ones reuse freed pages.
        residentBytesPerAsset =
            std::max(residentBytesPerAsset, static_cast<double>(ResidentBytes() - residentBefore) / rows);
        mgr.reset();
        state.ResumeTiming();
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["live_heap_bytes_per_asset"] = liveBytesPerAsset;
    state.counters["resident_bytes_per_asset"] = residentBytesPerAsset;
}

// The start-up's share of the asset store: the manager opens (and checks) the database, then
// rebuilds the queue. Timed until the queue is served (REBUILD_DONE); the counter
// whole_call_ms_per_pass adds what the rebuild does after that (the database's full check).
void BM_AssetMgr_OpenAndRebuild(benchmark::State& state)
{
    const int64_t rows = state.range(0);
    FilledRoot root(rows);
    KelvoraNative::Json suffix(KelvoraNative::Json::Format::Object);
    suffix["common"] = KelvoraNative::Json();
    std::chrono::duration<double, std::milli> wholeCalls{0};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto mgr = std::make_unique<KelvoraNative::AssetMgr>(suffix, std::vector<std::string>{"common"});
        mgr->RegisterQueue(KelvoraNative::QueueType::DEFERRED,
                           std::make_shared<KelvoraNative::DeferredQueue<AssetMsg>>("common"));
        RebuildUntilServed(*mgr, state);
        wholeCalls += std::chrono::steady_clock::now() - start;
        mgr.reset();
        state.ResumeTiming();
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["whole_call_ms_per_pass"] = wholeCalls.count() / static_cast<double>(state.iterations());
}

void BM_Sqlite_SelectAll(benchmark::State& state)
{
    const int64_t rows = state.range(0);
    FilledRoot root(rows);
    RawDatabase raw(root.Database(), Journal::WAL);
    for (auto _ : state) {
        benchmark::DoNotOptimize(raw.SelectAll());
    }
    state.counters["rows"] = static_cast<double>(rows);
}

// Before: the rows listed the former way, a map of values per row and a copy of the table object
// per row, then mapped to records.
void BM_AssetTab_SelectCopies(benchmark::State& state)
{
    FilledRoot root(kRebuildRows);
    qv::orm::Connection conn;
    conn.connect(root.Database(), 1);
    for (auto _ : state) {
        std::vector<AssetMsg> assets;
        for (const KelvoraNative::AssetTab& row : KelvoraNative::AssetTab(&conn).select()) {
            if (row.get(KelvoraNative::AssetTab::kIsProcessed).toInt() == 1) {
                continue;
            }
            AssetMsg& msg = assets.emplace_back();
            msg.name = row.get(KelvoraNative::AssetTab::kName).toString();
            msg.createTime = row.get(KelvoraNative::AssetTab::kTimestamp).toString();
            msg.type = static_cast<AssetType>(row.get(KelvoraNative::AssetTab::kType).toInt());
            msg.quality = static_cast<KelvoraNative::AssetQuality>(row.get(KelvoraNative::AssetTab::kQuality).toInt());
            msg.rollbackCount = row.get(KelvoraNative::AssetTab::kRollbackCount).toInt() + 1;
        }
        benchmark::DoNotOptimize(assets.data());
    }
    state.counters["rows"] = static_cast<double>(kRebuildRows);
}

// Now: the rows read straight into records.
void BM_AssetDatabase_ListAssets(benchmark::State& state)
{
    FilledRoot root(kRebuildRows);
    AssetDatabase db(root.Database(), 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(db.ListAssets().data());
    }
    state.counters["rows"] = static_cast<double>(kRebuildRows);
}

}  // namespace

BENCHMARK(BM_AssetDatabase_Insert)->UseRealTime();
BENCHMARK(BM_Sqlite_Insert)
    ->ArgName("rollback_journal")
    ->Arg(static_cast<int>(Journal::WAL))
    ->Arg(static_cast<int>(Journal::ROLLBACK))
    ->UseRealTime();
BENCHMARK(BM_AssetDatabase_UpdateByName)->ArgName("rows")->Arg(10)->Arg(10000)->UseRealTime();
BENCHMARK(BM_Sqlite_UpdateByNameWithoutIndex)->ArgName("rows")->Arg(10)->Arg(10000)->UseRealTime();
// The rebuilds at the two table sizes, five passes each.
void RebuildSizes(benchmark::internal::Benchmark* b)
{
    b->ArgName("rows")->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
}
BENCHMARK(BM_AssetMgr_Rebuild)->Apply(RebuildSizes);
BENCHMARK(BM_AssetMgr_OpenAndRebuild)->Apply(RebuildSizes);
BENCHMARK(BM_Sqlite_SelectAll)->ArgName("rows")->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AssetTab_SelectCopies)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AssetDatabase_ListAssets)->Unit(benchmark::kMillisecond)->UseRealTime();
