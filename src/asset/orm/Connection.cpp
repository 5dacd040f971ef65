#define LOG_TAG "Kelvora_Orm"

#include "asset/orm/Connection.h"

#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>

#include "base/Log.h"

// Lines of this file carry the operation name only, without a source line (KLOG_LABEL).

namespace qv::orm {

namespace {

constexpr auto kConnectPause = std::chrono::milliseconds(200);
// With 200 ms after each failed try, five failures make reconnect sleep for about one second in
// all.
constexpr int32_t kReconnectAttempts = 5;
// The first retries of a locked database only yield; later ones sleep, so a waiting connection
// never keeps a core busy while another one holds the write lock.
constexpr int kYieldingRetries = 8;
constexpr auto kBusyPause = std::chrono::milliseconds(1);
// The statements a connection keeps by shape: the asset table runs seven shapes, so a few more
// are plenty, and a caller with many shapes cannot make a connection hold many.
constexpr size_t kMaxKeptStatements = 16;

// Binds `parameters` to the `?` of `stmt` in order. A text is bound without a copy: it must stay
// as it is until the statement is reset.
int Bind(sqlite3_stmt* stmt, std::span<const Value* const> parameters)
{
    // A shape whose `?` count differs from the values given is turned away before anything is
    // bound, so it never runs with a parameter left NULL.
    if (static_cast<size_t>(sqlite3_bind_parameter_count(stmt)) != parameters.size()) {
        return SQLITE_RANGE;
    }
    // SQLite numbers parameters from 1, not 0.
    int index = 1;
    for (const Value* value : parameters) {
        // Stays the result for a value that is neither Int nor String, so other kinds fail here
        // instead of being converted.
        int ret = SQLITE_MISMATCH;
        if (value->type() == Value::Int) {
            ret = sqlite3_bind_int(stmt, index, value->toInt());
        } else if (value->isString()) {
            ret = sqlite3_bind_text(stmt, index, value->text().data(), static_cast<int>(value->text().size()),
                                    SQLITE_STATIC);
        }
        if (ret != SQLITE_OK) {
            return ret;
        }
        index++;
    }
    return SQLITE_OK;
}

}  // namespace

Connection::Connection() = default;

Connection::~Connection() { close(); }

bool Connection::connect(const std::string& path, int32_t attempts)
{
    // No clock reading passes time_point::max(), so only `attempts` ends the loop.
    return connect(path, attempts, std::chrono::steady_clock::time_point::max());
}

bool Connection::connect(const std::string& path, int32_t attempts, std::chrono::steady_clock::time_point deadline)
{
    path_ = path;
    for (int32_t idx = 0; idx < attempts; idx++) {
        if (handle_ != nullptr) {
            // A failed open still allocates a handle; release it before the next try.
            FinalizeCached();
            sqlite3_close(handle_);
            handle_ = nullptr;
        }
        int ret = sqlite3_open(path_.c_str(), &handle_);
        KLOG_LABEL(ANDROID_LOG_DEBUG, "connect", "idx %d, ret code %d", idx, ret);
        if (ret == SQLITE_OK) {
            // The handler belongs to the handle, so every newly opened one needs it again; without
            // it a locked database would fail a statement at once.
            sqlite3_busy_handler(handle_, &Connection::BusyHandler, this);
            return true;
        }
        Failed(ret);
        // Gives up when the pause itself would overrun the deadline: with 150 ms left it stops now
        // instead of sleeping 200 ms. The test follows the open, so one try is made even when the
        // deadline has already passed.
        if (std::chrono::steady_clock::now() + kConnectPause > deadline) {
            break;
        }
        std::this_thread::sleep_for(kConnectPause);
    }
    // The handle of the failed open is still held here because its message is read from it; the
    // next connect or close releases it.
    KLOG_LABEL(ANDROID_LOG_ERROR, "connect", "Can't open database: %s", sqlite3_errmsg(handle_));
    return false;
}

bool Connection::reconnect()
{
    close();
    return connect(path_, kReconnectAttempts);
}

int Connection::close()
{
    // sqlite3_close refuses with SQLITE_BUSY while a prepared statement exists, so the kept ones
    // must go first. The handle is forgotten only once it is really closed. Closing a null handle
    // does nothing and gives SQLITE_OK.
    FinalizeCached();
    int ret = sqlite3_close(handle_);
    if (ret == SQLITE_OK) {
        handle_ = nullptr;
    }
    return ret;
}

std::string Connection::quote(const std::string& name) const
{
    if (name.find('.') == std::string::npos) {
        std::string quoted;
        quoted.reserve(name.size() + 2);
        quoted += quoteChar_;
        quoted += name;
        quoted += quoteChar_;
        return quoted;
    }
    // Quoting a dotted name as a whole would make it one identifier, so t.name becomes `t`.`name`.
    std::istringstream parts(name);
    std::string part;
    std::string result;
    bool first = true;
    while (std::getline(parts, part, '.')) {
        if (!first) {
            result += '.';
        }
        first = false;
        result += quoteChar_ + part + quoteChar_;
    }
    return result;
}

bool Connection::Failed(int code)
{
    lastFailure_ = code;
    // Read at once: the next call on the handle (the rollback too) replaces SQLite's message.
    const int extended = handle_ != nullptr ? sqlite3_extended_errcode(handle_) : code;
    const int osError = handle_ != nullptr ? sqlite3_system_errno(handle_) : 0;
    lastReason_ = std::string(handle_ != nullptr ? sqlite3_errmsg(handle_) : sqlite3_errstr(code)) + " (code " +
                  std::to_string(code) + ", extended " + std::to_string(extended);
    // A constraint violation comes from the data, not from a file call, so an errno would only
    // mislead there.
    if (osError != 0 && (code & 0xff) != SQLITE_CONSTRAINT) {
        lastReason_ += ", errno " + std::to_string(osError) + " " + std::strerror(osError);
    }
    lastReason_ += ")";
    return false;
}

bool Connection::FailedAndRolledBack(int code)
{
    // Must come before the rollback, which would replace the message that Failed reads.
    Failed(code);
    RollbackIfOpen();
    return false;
}

bool Connection::LastFailureIsDamage() const
{
    // The low byte of an extended code is its primary code: 267 & 0xff is 11, SQLITE_CORRUPT.
    // lastFailure_ is not cleared by a success, so the answer is meaningful only right after a
    // failed call.
    const int primary = lastFailure_ & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

bool Connection::LastFailureIsBusy() const
{
    const int primary = lastFailure_ & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

int Connection::StepCached(sqlite3_stmt*& slot, const char* sql)
{
    if (slot == nullptr) {
        const int ret = sqlite3_prepare_v2(handle_, sql, -1, &slot, nullptr);
        if (ret != SQLITE_OK) {
            // The slot goes back to null, so the next call prepares the statement again instead of
            // stepping a failed one.
            sqlite3_finalize(slot);
            slot = nullptr;
            return ret;
        }
    }
    const int ret = sqlite3_step(slot);
    // Reset at once, so that the kept statement never counts as running.
    sqlite3_reset(slot);
    return ret;
}

void Connection::FinalizeCached()
{
    // Statements belong to the handle they were prepared on. The slots are nulled and the list
    // emptied so that the next handle prepares its own.
    for (sqlite3_stmt** slot : {&begin_, &commit_, &rollback_}) {
        sqlite3_finalize(*slot);
        *slot = nullptr;
    }
    for (auto& entry : kept_) {
        sqlite3_finalize(entry.second);
    }
    kept_.clear();
}

// Looks the shape up by its exact text and prepares it on a miss. The list keeps ownership: the
// caller resets the statement but must not finalize it.
sqlite3_stmt* Connection::Kept(const std::string& shape, int& ret)
{
    ret = SQLITE_OK;
    for (const auto& [text, stmt] : kept_) {
        if (text == shape) {
            return stmt;
        }
    }
    sqlite3_stmt* stmt = nullptr;
    ret = sqlite3_prepare_v3(handle_, shape.c_str(), static_cast<int>(shape.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                             nullptr);
    if (ret != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return nullptr;
    }
    // When full, the entry prepared longest ago is dropped. A hit does not move an entry, so this
    // is order of preparation, not of last use.
    if (kept_.size() == kMaxKeptStatements) {
        sqlite3_finalize(kept_.front().second);
        kept_.erase(kept_.begin());
    }
    kept_.emplace_back(shape, stmt);
    return stmt;
}

void Connection::RollbackIfOpen()
{
    // SQLite ends the transaction itself on some errors, and a ROLLBACK would then fail;
    // autocommit is 0 only while one is still open.
    if (sqlite3_get_autocommit(handle_) == 0) {
        StepCached(rollback_, "ROLLBACK;");
    }
}

bool Connection::Refused(const char* label, const std::string& sql)
{
    // Each statement starts without a reason, so that a failure never shows an earlier one's.
    lastReason_.clear();
    if (handle_ == nullptr) {
        KLOG_LABEL(ANDROID_LOG_ERROR, label, "database is not open");
        lastReason_ = "database is not open";
        return true;
    }
    // SQLite reads a statement only up to its first NUL byte, so such a statement cannot run
    // as written.
    if (sql.find('\0') != std::string::npos) {
        KLOG_LABEL(ANDROID_LOG_ERROR, label, "statement holds a NUL byte, refused");
        lastReason_ = "statement holds a NUL byte";
        return true;
    }
    return false;
}

// Reports by its result alone and leaves the last failure untouched. Execute begins its own
// transaction and SQLite does not nest them, so execute and insert fail between BEGIN and COMMIT.
bool Connection::BEGIN() { return handle_ != nullptr && StepCached(begin_, "BEGIN IMMEDIATE;") == SQLITE_DONE; }

bool Connection::COMMIT() { return handle_ != nullptr && StepCached(commit_, "COMMIT;") == SQLITE_DONE; }

// SQLite calls this each time it finds the lock taken, with `count` rising from 0 within one wait.
// Returning 1 tries again and 0 gives up. Counts 0 to 7 yield, and from 8 on each call sleeps 1
// ms.
int Connection::BusyHandler(void* context, int count)
{
    auto* self = static_cast<Connection*>(context);
    const auto now = std::chrono::steady_clock::now();
    // A count of 0 marks a new wait, so the clock restarts and an earlier wait does not shorten
    // this one. The limit is measured in time because sleeps can last longer than asked.
    if (count == 0) {
        self->busySince_ = now;
    } else if (now - self->busySince_ >= kBusyWait) {
        return 0;  // the statement fails with SQLITE_BUSY and the caller decides what to do
    }
    if (count < kYieldingRetries) {
        std::this_thread::yield();
    } else {
        std::this_thread::sleep_for(kBusyPause);
    }
    return 1;
}

bool Connection::execute(const std::string& sql) { return Execute(sql, nullptr, {}); }

bool Connection::execute(const std::string& sql, const std::string& shape, std::span<const Value* const> parameters)
{
    return Execute(sql, &shape, parameters);
}

// `sql` is the text that is logged and checked even when `shape` is what runs, so a NUL byte
// inside a value is caught as well.
bool Connection::Execute(const std::string& sql, const std::string* shape, std::span<const Value* const> parameters)
{
    if (sql.find("create table if not exists") == std::string::npos) {
        KLOG_LABEL(ANDROID_LOG_INFO, "execute", "execute sql => %s", sql.c_str());
    }
    if (Refused("execute", sql)) {
        return false;
    }
    // IMMEDIATE takes the write lock now, so a wait for another writer happens here, before the
    // statement has done any work. No rollback is needed if this fails, as no transaction was
    // opened.
    int ret = handle_ != nullptr ? StepCached(begin_, "BEGIN IMMEDIATE;") : SQLITE_MISUSE;
    if (ret != SQLITE_DONE) {
        Failed(ret);
        // Another connection holding the lock is the caller's to report, once for as long as it lasts.
        KLOG_LABEL(LastFailureIsBusy() ? ANDROID_LOG_DEBUG : ANDROID_LOG_ERROR, "execute", "BEGIN failed");
        return false;
    }

    sqlite3_stmt* stmt = nullptr;
    if (shape != nullptr) {
        stmt = Kept(*shape, ret);
    } else {
        ret = sqlite3_prepare_v2(handle_, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr);
    }
    if (ret != SQLITE_OK) {
        KLOG_LABEL(ANDROID_LOG_ERROR, "execute", "sqlite3_prepare_v2 error, %d", ret);
        // Null after a failed prepare, for which finalize does nothing; a kept statement never
        // reaches this line.
        sqlite3_finalize(stmt);
        return FailedAndRolledBack(ret);
    }
    if (shape != nullptr) {
        ret = Bind(stmt, parameters);
        // A failed bind skips the step, but the reset and clearing below still run, so the kept
        // statement holds no pointer into the caller's values.
        if (ret == SQLITE_OK) {
            ret = sqlite3_step(stmt);
        }
        // A kept statement is reset at once, so that it never counts as running, and lets go of
        // the caller's texts.
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
    } else {
        ret = sqlite3_step(stmt);
        sqlite3_finalize(stmt);
    }
    if (ret == SQLITE_CONSTRAINT) {
        KLOG_LABEL(ANDROID_LOG_ERROR, "execute", "Abort due to constraint violation!");
        return FailedAndRolledBack(ret);
    }
    // Only SQLITE_DONE counts as success. A statement that returns a row gives SQLITE_ROW and is
    // rolled back, so queries belong in the fetch methods.
    if (ret != SQLITE_DONE) {
        KLOG_LABEL(ANDROID_LOG_ERROR, "execute", "ret code %d", ret);
        return FailedAndRolledBack(ret);
    }
    ret = StepCached(commit_, "COMMIT;");
    if (ret != SQLITE_DONE) {
        KLOG_LABEL(ANDROID_LOG_ERROR, "execute", "BEGIN failed");
        // A failed COMMIT can leave the transaction open and its lock held, hence the rollback.
        return FailedAndRolledBack(ret);
    }
    return true;
}

int32_t Connection::insert(const std::string& sql) { return RowIdAfter(execute(sql)); }

int32_t Connection::insert(const std::string& sql, const std::string& shape, std::span<const Value* const> parameters)
{
    return RowIdAfter(execute(sql, shape, parameters));
}

int32_t Connection::RowIdAfter(bool inserted) const
{
    // After a failed insert SQLite still reports the id of an earlier one, so the id is read only
    // on success.
    return inserted ? static_cast<int32_t>(sqlite3_last_insert_rowid(handle_)) : -1;
}

int RowView::Count() const { return sqlite3_column_count(stmt_); }

const char* RowView::Name(int column) const { return sqlite3_column_name(stmt_, column); }

Value RowView::Get(int column) const
{
    switch (sqlite3_column_type(stmt_, column)) {
        case SQLITE_INTEGER: return Value(static_cast<int32_t>(sqlite3_column_int(stmt_, column)));
        case SQLITE_FLOAT: return Value(sqlite3_column_double(stmt_, column));
        case SQLITE_TEXT: {
            // The text is fetched before its size, since sqlite3_column_bytes then gives the
            // length of that same UTF-8 form. Using the length keeps any NUL bytes inside the
            // text.
            const unsigned char* text = sqlite3_column_text(stmt_, column);
            int bytes = sqlite3_column_bytes(stmt_, column);
            return Value(
                std::string(reinterpret_cast<const char*>(text), text != nullptr ? static_cast<size_t>(bytes) : 0));
        }
        default: return Value();
    }
}

std::string RowView::Text(int column) const
{
    if (sqlite3_column_type(stmt_, column) == SQLITE_TEXT) {
        const unsigned char* text = sqlite3_column_text(stmt_, column);
        return text == nullptr ? std::string()
                               : std::string(reinterpret_cast<const char*>(text),
                                             static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
    }
    return Get(column).toString();
}

int32_t RowView::Int(int column) const
{
    if (sqlite3_column_type(stmt_, column) == SQLITE_INTEGER) {
        return static_cast<int32_t>(sqlite3_column_int(stmt_, column));
    }
    return Get(column).toInt();
}

bool Connection::Query(const char* label, const std::string& sql, const std::function<void(const RowView&)>& onRow)
{
    KLOG_LABEL(ANDROID_LOG_INFO, label, "execute sql => %s", sql.c_str());
    if (Refused(label, sql)) {
        return false;
    }
    sqlite3_stmt* stmt = nullptr;
    int ret = sqlite3_prepare_v2(handle_, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (ret != SQLITE_OK) {
        KLOG_LABEL(ANDROID_LOG_ERROR, label, "sqlite3_prepare_v2 error");
        sqlite3_finalize(stmt);
        return Failed(ret);
    }
    // One view serves all rows: it reads whatever row the statement stands on, so its contents
    // change with each step.
    const RowView row(stmt);
    while ((ret = sqlite3_step(stmt)) == SQLITE_ROW) {
        onRow(row);
    }
    sqlite3_finalize(stmt);
    // The loop also ends on an error, so rows may already have reached `onRow` when this returns
    // false.
    if (ret != SQLITE_DONE) {
        KLOG_LABEL(ANDROID_LOG_ERROR, label, "ret code %d", ret);
        return Failed(ret);
    }
    return true;
}

namespace {

// The row's columns by name; a later column of the same name replaces an earlier one.
Row ToRow(const RowView& view)
{
    Row row;
    const int count = view.Count();
    for (int i = 0; i < count; i++) {
        row[view.Name(i)] = view.Get(i);
    }
    return row;
}

}  // namespace

Row Connection::fetchOne(const std::string& sql)
{
    Row result;
    bool ok = Query("fetchOne", sql, [&result](const RowView& view) {
        // Each row overwrites the one before, so a query with three rows leaves the values of the
        // third.
        for (auto& [name, value] : ToRow(view)) {
            result[name] = std::move(value);
        }
    });
    return ok ? result : Row();
}

std::vector<Row> Connection::fetchAll(const std::string& sql)
{
    std::vector<Row> result;
    bool ok = Query("fetchAll", sql, [&result](const RowView& view) { result.push_back(ToRow(view)); });
    // Rows gathered before a failure are dropped, so a caller never takes part of a result for the
    // whole; an empty list can mean either no rows or a failure.
    return ok ? result : std::vector<Row>();
}

bool Connection::fetchEach(const std::string& sql, const std::function<void(const RowView&)>& onRow)
{
    return Query("fetchEach", sql, onRow);
}

std::optional<std::string> Connection::pragma(const std::string& sql)
{
    std::optional<std::string> first;
    bool ok = Query("pragma", sql, [&first](const RowView& view) {
        // Later rows are stepped through but ignored.
        if (!first && view.Count() > 0) {
            first = view.Get(0).toString();
        }
    });
    if (!ok) {
        return std::nullopt;
    }
    return first.value_or("");
}

}  // namespace qv::orm
