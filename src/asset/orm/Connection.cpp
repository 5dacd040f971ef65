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
    if (!BEGIN()) {
        ORM_LOG(ANDROID_LOG_ERROR, "execute", "BEGIN failed");
        return false;
    }
    sqlite3_busy_handler(handle_, &Connection::BusyHandler, nullptr);

    sqlite3_stmt* stmt = nullptr;
    int ret = sqlite3_prepare_v2(handle_, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (ret != SQLITE_OK) {
        ORM_LOG(ANDROID_LOG_ERROR, "execute", "sqlite3_prepare_v2 error, %d", ret);
        sqlite3_finalize(stmt);
        RollbackIfOpen();
        return false;
    }
    ret = sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    if (ret == SQLITE_CONSTRAINT) {
        ORM_LOG(ANDROID_LOG_ERROR, "execute", "Abort due to constraint violation!");
        RollbackIfOpen();
        return false;
    }
    if (ret != SQLITE_DONE) {
        ORM_LOG(ANDROID_LOG_ERROR, "execute", "ret code %d", ret);
        RollbackIfOpen();
        return false;
    }
    if (!COMMIT()) {
        ORM_LOG(ANDROID_LOG_ERROR, "execute", "BEGIN failed");
        RollbackIfOpen();
        return false;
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

bool Connection::Query(const char* label, const std::string& sql,
                       const std::function<void(Row&&)>& onRow)
{
    ORM_LOG(ANDROID_LOG_INFO, label, "execute sql => %s", sql.c_str());
    if (Refused(label, sql)) {
        return false;
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(handle_, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr) !=
        SQLITE_OK) {
        ORM_LOG(ANDROID_LOG_ERROR, label, "sqlite3_prepare_v2 error");
        sqlite3_finalize(stmt);
        return false;
    }
    int ret;
    while ((ret = sqlite3_step(stmt)) == SQLITE_ROW) {
        Row row;
        int count = sqlite3_column_count(stmt);
        for (int i = 0; i < count; i++) {
            Value value;
            switch (sqlite3_column_type(stmt, i)) {
                case SQLITE_INTEGER:
                    value = Value(static_cast<int32_t>(sqlite3_column_int(stmt, i)));
                    break;
                case SQLITE_FLOAT:
                    value = Value(sqlite3_column_double(stmt, i));
                    break;
                case SQLITE_TEXT: {
                    const unsigned char* text = sqlite3_column_text(stmt, i);
                    int bytes = sqlite3_column_bytes(stmt, i);
                    value = Value(std::string(reinterpret_cast<const char*>(text),
                                              text != nullptr ? static_cast<size_t>(bytes) : 0));
                    break;
                }
                default:
                    break;
            }
            row[sqlite3_column_name(stmt, i)] = std::move(value);
        }
        onRow(std::move(row));
    }
    if (ret != SQLITE_DONE) {
        ORM_LOG(ANDROID_LOG_ERROR, label, "ret code %d", ret);
        sqlite3_finalize(stmt);
        return false;
    }
    sqlite3_finalize(stmt);
    return true;
}

Row Connection::fetchOne(const std::string& sql)
{
    Row result;
    bool ok = Query("fetchOne", sql, [&result](Row&& row) {
        for (auto& [name, value] : row) {
            result[name] = std::move(value);
        }
    });
    return ok ? result : Row();
}

std::vector<Row> Connection::fetchAll(const std::string& sql)
{
    std::vector<Row> result;
    bool ok = Query("fetchAll", sql, [&result](Row&& row) { result.push_back(std::move(row)); });
    return ok ? result : std::vector<Row>();
}

}  // namespace qv::orm
