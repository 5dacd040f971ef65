// One SQLite database handle and the statements run on it. Every changing statement runs in its
// own immediate transaction; a failed one is rolled back before the call returns, so the handle
// always accepts the next statement and holds no lock. Statements run by shape stay prepared,
// reset, between calls and are finalized before the handle closes. A Connection is used by one
// thread at a time (the one that took it from a ConnectionPool); it closes its handle when
// destroyed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "asset/orm/Value.h"

struct sqlite3;
struct sqlite3_stmt;

namespace qv::orm {

using Row = std::map<std::string, Value>;

// The current row of a running query, read by column index. Only valid inside the callback of
// Connection::fetchEach that received it.
class RowView {
public:
    explicit RowView(sqlite3_stmt* stmt) : stmt_(stmt) {}

    int Count() const;
    const char* Name(int column) const;
    // The column as fetchAll would hold it: by its storage class, Null for blobs and NULL.
    Value Get(int column) const;
    // Get(column).toInt() without building the Value for an integer column.
    int32_t Int(int column) const;
    // Get(column).toString() without building the Value for a text column.
    std::string Text(int column) const;

private:
    sqlite3_stmt* stmt_;
};

class Connection {
public:
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Opens `path`, trying up to `attempts` times 200 ms apart.
    bool connect(const std::string& path, int32_t attempts);
    // The same, but gives up once `deadline` has passed (after one attempt at least).
    bool connect(const std::string& path, int32_t attempts, std::chrono::steady_clock::time_point deadline);
    // Closes the handle and opens the last path again (5 attempts).
    bool reconnect();
    // Closes the handle; the SQLite result code.
    int close();

    // `name` in backticks; a dotted name has each part quoted.
    std::string quote(const std::string& name) const;

    bool execute(const std::string& sql);
    // Runs an insert; the new row id, -1 on failure.
    int32_t insert(const std::string& sql);
    // The same for `shape`: the statement `sql` with each of its values as a `?` parameter, bound
    // to the Int and String `parameters` in order. It logs, refuses and fails as for `sql`; the
    // shape is prepared once per handle and kept, so a statement that comes again is not parsed
    // again.
    bool execute(const std::string& sql, const std::string& shape, std::span<const Value* const> parameters);
    int32_t insert(const std::string& sql, const std::string& shape, std::span<const Value* const> parameters);
    bool BEGIN();
    bool COMMIT();
    // How long a statement waits for a lock another connection holds before it fails as busy
    // (LastFailureIsBusy): no caller's thread is held longer than this by another process.
    static constexpr std::chrono::milliseconds kBusyWait{2000};
    // Busy handler of every connection (`context` is the Connection): retries, yielding or sleeping
    // briefly between tries, until the lock has been waited for kBusyWait.
    static int BusyHandler(void* context, int count);

    // The values of the last row the query returns (empty on failure).
    Row fetchOne(const std::string& sql);
    // Every row the query returns, in order (empty on failure).
    std::vector<Row> fetchAll(const std::string& sql);
    // Hands each row the query returns to `onRow`, in order, without copying it; false on failure
    // (rows already handed over stay handed over).
    bool fetchEach(const std::string& sql, const std::function<void(const RowView&)>& onRow);
    // Runs a PRAGMA statement outside any transaction; the first column of its first row ("" when
    // it returns none), nothing on failure.
    std::optional<std::string> pragma(const std::string& sql);

    // True when the last failure said the file is no database or a damaged one.
    bool LastFailureIsDamage() const;
    // True when the last failure was another connection holding the lock too long.
    bool LastFailureIsBusy() const;
    // SQLite's own words for the last failure, with its result and extended result codes and the
    // system's errno of a failed file call (for example "disk I/O error (code 10, extended 778,
    // errno 5 Input/output error)"); empty before any failure.
    const std::string& LastFailureReason() const { return lastReason_; }

private:
    // Steps the transaction statement `sql`, prepared once per handle and kept in `slot`; the
    // step's result code.
    int StepCached(sqlite3_stmt*& slot, const char* sql);
    // Finalizes the kept transaction and shaped statements (before the handle is closed).
    void FinalizeCached();
    // Runs `sql`, or the kept statement of `shape` with `parameters` bound when there is a shape.
    bool Execute(const std::string& sql, const std::string* shape, std::span<const Value* const> parameters);
    // The kept statement of `shape`, prepared and kept on first use; null with `ret` set when it
    // does not prepare.
    sqlite3_stmt* Kept(const std::string& shape, int& ret);
    // The new row id after a successful insert, else -1.
    int32_t RowIdAfter(bool inserted) const;
    // Ends the open transaction, if any, without committing it.
    void RollbackIfOpen();
    // True, with a line and the reason kept, when `sql` cannot run on this handle; clears the
    // reason of an earlier failure otherwise.
    bool Refused(const char* label, const std::string& sql);
    bool Query(const char* label, const std::string& sql, const std::function<void(const RowView&)>& onRow);
    // Remembers `code` and SQLite's message for it as the last failure and returns false.
    bool Failed(int code);
    // Failed, then ends the open transaction; false.
    bool FailedAndRolledBack(int code);

    sqlite3* handle_ = nullptr;
    // The transaction statements of every execute, prepared on first use for the open handle.
    sqlite3_stmt* begin_ = nullptr;
    sqlite3_stmt* commit_ = nullptr;
    sqlite3_stmt* rollback_ = nullptr;
    // Statements run by shape, with their texts, the most recently prepared last; a few at most.
    std::vector<std::pair<std::string, sqlite3_stmt*>> kept_;
    // When the current wait for another connection's lock began (set by BusyHandler).
    std::chrono::steady_clock::time_point busySince_;
    int lastFailure_ = 0;
    std::string lastReason_;
    std::string path_;
    char quoteChar_ = '`';
};

}  // namespace qv::orm
