// One SQLite database handle and the statements run on it. Every changing statement runs in its
// own immediate transaction; a failed one is rolled back before the call returns, so the handle
// always accepts the next statement and holds no lock. A Connection is used by one thread at a
// time (the one that took it from a ConnectionPool); it closes its handle when destroyed.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "asset/orm/Value.h"

struct sqlite3;

namespace qv::orm {

using Row = std::map<std::string, Value>;

class Connection {
public:
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Opens `path`, trying up to `attempts` times 200 ms apart.
    bool connect(const std::string& path, int32_t attempts);
    // Closes the handle and opens the last path again (5 attempts).
    bool reconnect();
    // Closes the handle; the SQLite result code.
    int close();

    // `name` in backticks; a dotted name has each part quoted.
    std::string quote(const std::string& name) const;

    bool execute(const std::string& sql);
    // Runs an insert; the new row id, -1 on failure.
    int32_t insert(const std::string& sql);
    bool BEGIN();
    bool COMMIT();
    // Busy handler of every connection: always retries, yielding or sleeping briefly between tries.
    static int BusyHandler(void* context, int count);

    // The values of the last row the query returns (empty on failure).
    Row fetchOne(const std::string& sql);
    // Every row the query returns, in order (empty on failure).
    std::vector<Row> fetchAll(const std::string& sql);

private:
    // Prepares, steps once and finalizes `sql`; the step's result code.
    int StepOnce(const char* sql);
    // Ends the open transaction, if any, without committing it.
    void RollbackIfOpen();
    bool Refused(const char* label, const std::string& sql) const;
    bool Query(const char* label, const std::string& sql, const std::function<void(Row&&)>& onRow);

    sqlite3* handle_ = nullptr;
    std::string path_;
    char quoteChar_ = '`';
};

}  // namespace qv::orm
