#define LOG_TAG "Kelvora_Orm"

#include "asset/orm/Connection.h"

#include <sqlite3.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "common/Log.h"

// Lines of this file carry the operation name only, without a source line.
#define ORM_LOG(prio, label, fmt, ...) \
    __android_log_print(prio, LOG_TAG, "%s: " fmt, label __VA_OPT__(, ) __VA_ARGS__)

namespace qv::orm {

namespace {

constexpr int kBusyTimeoutMs = 1000;
constexpr auto kConnectPause = std::chrono::milliseconds(200);
constexpr int32_t kReconnectAttempts = 5;
// The first retries of a locked database only yield; later ones sleep, so a waiting connection
// never keeps a core busy while another one holds the write lock.
constexpr int kYieldingRetries = 8;
constexpr auto kBusyPause = std::chrono::milliseconds(1);

}  // namespace

Connection::Connection() = default;

Connection::~Connection()
{
    close();
}

bool Connection::connect(const std::string& path, int32_t attempts)
{
    return connect(path, attempts, std::chrono::steady_clock::time_point::max());
}

bool Connection::connect(const std::string& path, int32_t attempts, std::chrono::steady_clock::time_point deadline)
{
    path_ = path;
    for (int32_t idx = 0; idx < attempts; idx++) {
        if (handle_ != nullptr) {
            // A failed open still allocates a handle; release it before the next try.
            sqlite3_close(handle_);
            handle_ = nullptr;
        }
        int ret = sqlite3_open(path_.c_str(), &handle_);
        ORM_LOG(ANDROID_LOG_DEBUG, "connect", "idx %d, ret code %d", idx, ret);
        if (ret == SQLITE_OK) {
            sqlite3_busy_timeout(handle_, kBusyTimeoutMs);
            return true;
        }
        lastFailure_ = ret;
        if (std::chrono::steady_clock::now() + kConnectPause > deadline) {
            break;
        }
        std::this_thread::sleep_for(kConnectPause);
    }
    ORM_LOG(ANDROID_LOG_ERROR, "connect", "Can't open database: %s", sqlite3_errmsg(handle_));
    return false;
}

bool Connection::reconnect()
{
    close();
    return connect(path_, kReconnectAttempts);
}

int Connection::close()
{
    int ret = sqlite3_close(handle_);
    if (ret == SQLITE_OK) {
        handle_ = nullptr;
    }
    return ret;
}

std::string Connection::quote(const std::string& name) const
{
    if (name.find('.') == std::string::npos) {
        return quoteChar_ + name + quoteChar_;
    }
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
    return false;
}

bool Connection::LastFailureIsDamage() const
{
    const int primary = lastFailure_ & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

bool Connection::LastFailureIsBusy() const
{
    const int primary = lastFailure_ & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

int Connection::StepOnce(const char* sql)
{
    sqlite3_stmt* stmt = nullptr;
    int ret = sqlite3_prepare_v2(handle_, sql, -1, &stmt, nullptr);
    if (ret == SQLITE_OK) {
        ret = sqlite3_step(stmt);
    }
    sqlite3_finalize(stmt);
    return ret;
}

void Connection::RollbackIfOpen()
{
    if (sqlite3_get_autocommit(handle_) == 0) {
        StepOnce("ROLLBACK;");
    }
}

bool Connection::Refused(const char* label, const std::string& sql) const
{
    if (handle_ == nullptr) {
        ORM_LOG(ANDROID_LOG_ERROR, label, "database is not open");
        return true;
    }
    // SQLite reads a statement only up to its first NUL byte, so such a statement cannot run
    // as written.
    if (sql.find('\0') != std::string::npos) {
        ORM_LOG(ANDROID_LOG_ERROR, label, "statement holds a NUL byte, refused");
        return true;
    }
    return false;
}

bool Connection::BEGIN()
{
    return handle_ != nullptr && StepOnce("BEGIN IMMEDIATE;") == SQLITE_DONE;
}

bool Connection::COMMIT()
{
    return handle_ != nullptr && StepOnce("COMMIT;") == SQLITE_DONE;
}

int Connection::BusyHandler(void* /*context*/, int count)
{
    if (count < kYieldingRetries) {
        std::this_thread::yield();
    } else {
        std::this_thread::sleep_for(kBusyPause);
    }
    return 1;
}

bool Connection::execute(const std::string& sql)
{
    if (sql.find("create table if not exists") == std::string::npos) {
        ORM_LOG(ANDROID_LOG_INFO, "execute", "execute sql => %s", sql.c_str());
    }
    if (Refused("execute", sql)) {
        return false;
    }
    int ret = handle_ != nullptr ? StepOnce("BEGIN IMMEDIATE;") : SQLITE_MISUSE;
    if (ret != SQLITE_DONE) {
        ORM_LOG(ANDROID_LOG_ERROR, "execute", "BEGIN failed");
        return Failed(ret);
    }
    sqlite3_busy_handler(handle_, &Connection::BusyHandler, nullptr);

    sqlite3_stmt* stmt = nullptr;
    ret = sqlite3_prepare_v2(handle_, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (ret != SQLITE_OK) {
        ORM_LOG(ANDROID_LOG_ERROR, "execute", "sqlite3_prepare_v2 error, %d", ret);
        sqlite3_finalize(stmt);
        RollbackIfOpen();
        return Failed(ret);
    }
    ret = sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    if (ret == SQLITE_CONSTRAINT) {
        ORM_LOG(ANDROID_LOG_ERROR, "execute", "Abort due to constraint violation!");
        RollbackIfOpen();
        return Failed(ret);
    }
    if (ret != SQLITE_DONE) {
        ORM_LOG(ANDROID_LOG_ERROR, "execute", "ret code %d", ret);
        RollbackIfOpen();
        return Failed(ret);
    }
    ret = StepOnce("COMMIT;");
    if (ret != SQLITE_DONE) {
        ORM_LOG(ANDROID_LOG_ERROR, "execute", "BEGIN failed");
        RollbackIfOpen();
        return Failed(ret);
    }
    return true;
}

int32_t Connection::insert(const std::string& sql)
{
    if (!execute(sql)) {
        return -1;
    }
    return static_cast<int32_t>(sqlite3_last_insert_rowid(handle_));
}

int RowView::Count() const
{
    return sqlite3_column_count(stmt_);
}

const char* RowView::Name(int column) const
{
    return sqlite3_column_name(stmt_, column);
}

Value RowView::Get(int column) const
{
    switch (sqlite3_column_type(stmt_, column)) {
        case SQLITE_INTEGER:
            return Value(static_cast<int32_t>(sqlite3_column_int(stmt_, column)));
        case SQLITE_FLOAT:
            return Value(sqlite3_column_double(stmt_, column));
        case SQLITE_TEXT: {
            const unsigned char* text = sqlite3_column_text(stmt_, column);
            int bytes = sqlite3_column_bytes(stmt_, column);
            return Value(std::string(reinterpret_cast<const char*>(text),
                                     text != nullptr ? static_cast<size_t>(bytes) : 0));
        }
        default:
            return Value();
    }
}

int32_t RowView::Int(int column) const
{
    if (sqlite3_column_type(stmt_, column) == SQLITE_INTEGER) {
        return static_cast<int32_t>(sqlite3_column_int(stmt_, column));
    }
    return Get(column).toInt();
}

bool Connection::Query(const char* label, const std::string& sql,
                       const std::function<void(const RowView&)>& onRow)
{
    ORM_LOG(ANDROID_LOG_INFO, label, "execute sql => %s", sql.c_str());
    if (Refused(label, sql)) {
        return false;
    }
    sqlite3_stmt* stmt = nullptr;
    int ret = sqlite3_prepare_v2(handle_, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (ret != SQLITE_OK) {
        ORM_LOG(ANDROID_LOG_ERROR, label, "sqlite3_prepare_v2 error");
        sqlite3_finalize(stmt);
        return Failed(ret);
    }
    const RowView row(stmt);
    while ((ret = sqlite3_step(stmt)) == SQLITE_ROW) {
        onRow(row);
    }
    sqlite3_finalize(stmt);
    if (ret != SQLITE_DONE) {
        ORM_LOG(ANDROID_LOG_ERROR, label, "ret code %d", ret);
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
