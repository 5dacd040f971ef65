// The asset table's database file: owns a fixed pool of connections and offers the operations the
// asset manager calls. Every operation may be called from any thread; each one takes its own pooled
// connection for its whole duration and fails at once with "conn is nullptr" when all are in use.
// Connections taken from the pool must be back before the database is destroyed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "asset/orm/AssetTab.h"
#include "asset/orm/ConnectionPool.h"
#include "kelvora/Enums.h"
#include "kelvora/Records.h"

namespace KelvoraNative {

class AssetDatabase {
public:
    // Opens `connections` connections to `path`, retrying 200 ms apart for two seconds at most in
    // all, and creates the table and its name index when they are missing. The file runs in
    // write-ahead-log mode with full synchronous commits (a rollback-journal file is converted). A
    // damaged file (no database, truncated, a damaged page or record) is moved aside as
    // "<path>.damaged-<time>" and a fresh one is created in its place. Whether the indexes agree
    // with the table is left to CheckFully.
    AssetDatabase(const std::string& path, int32_t connections);
    ~AssetDatabase();
    AssetDatabase(const AssetDatabase&) = delete;
    AssetDatabase& operator=(const AssetDatabase&) = delete;

    bool IsCreated() const { return created_; }
    // The part of the file's check that the open leaves out: the full integrity check, called by the
    // asset manager once its rebuild has served the queue. An index that disagrees with the table is
    // built again from the table's rows; a file still damaged after that stays in use (its rows are
    // read already), with an error line. True when the file passes, at once or after the repair.
    bool CheckFully();

    bool Insert(const std::string& name, const std::string& createTime, AssetType type, bool isDoublePublish);
    // True when the table holds a row of that name not marked processed; nullopt when it cannot be read.
    std::optional<bool> HasUnfinishedRow(const std::string& name);
    bool UpdateQuality(const std::string& name, AssetQuality quality);
    bool UpdateProcessState(const std::string& name);
    bool UpdateRollbackCount(const std::string& name, int32_t count);
    bool UpdateCancelState(const std::string& name);
    bool DeleteProcessedAsset();
    bool DeleteAbnormalAsset();
    enum class Rows { UNFINISHED, FINISHED };
    // The unprocessed assets (UNFINISHED), or those marked processed and not yet deleted
    // (FINISHED), in the order the database returns them.
    std::vector<AssetMsg> ListAssets(Rows which = Rows::UNFINISHED);
    // Both kinds of rows in one query (each as ListAssets gives it); nothing when it fails.
    struct Listing {
        std::vector<AssetMsg> unfinished;
        std::vector<AssetMsg> finished;
    };
    Listing ListAllAssets();

    // What the calling thread's last operation on an AssetDatabase met: whether it failed because
    // another connection held the lock longer than a statement waits for it
    // (qv::orm::Connection::kBusyWait), and SQLite's words for its failure (empty after a success).
    // The constructor counts as an operation: an open that could not prepare the file says so.
    // Read by the caller right after the operation, on its own thread.
    struct Outcome {
        bool busy = false;
        std::string reason;
    };
    static const Outcome& LastOutcome();

    qv::orm::ConnectionPool& PoolForTesting() { return *pool_; }

private:
    enum class FileCheck { USABLE, DAMAGED, FAILED };

    // Switches the file to write-ahead logging, checks it and prepares the table on `conn`;
    // `damage` says what is wrong with a damaged file.
    static FileCheck CheckFile(qv::orm::Connection& conn, std::chrono::steady_clock::time_point deadline,
                               std::string& damage);
    // CheckFile on the first connection; a damaged file is moved aside and `conn` replaced by one
    // to a fresh file. False when the file cannot be used.
    static bool PrepareFile(std::unique_ptr<qv::orm::Connection>& conn, const std::string& path,
                            std::chrono::steady_clock::time_point deadline);
    // Runs `statement` on a table object over a pooled connection and hands the connection back;
    // no result when no connection was free. A failed statement's line names `subject` (the photo,
    // or the rows it addressed) and SQLite's reason.
    std::optional<bool> WithTable(const char* label, const std::string& subject,
                                  const std::function<bool(AssetTab&)>& statement);
    // Sets `column` to `value` in every row named `name`; the result line names `what` changed.
    bool UpdateByName(const char* label, const std::string& name, const char* column, const qv::orm::Value& value,
                      const char* what);
    // Deletes the rows that `condition` selects; the result line names `what` was removed.
    bool RemoveWhere(const char* label, const std::function<AssetTab*(AssetTab&)>& condition, const char* what);

    std::unique_ptr<qv::orm::ConnectionPool> pool_;
    const std::string path_;
    bool created_ = false;
};

}  // namespace KelvoraNative
