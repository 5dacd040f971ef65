/*
 * Inspects what a library run left on disk without changing it. RowsLeft and RowNames treat a
 * missing file as an empty result, then go through Query, which opens a connection for that one
 * call and hands each row to a lambda writing into the caller's variables.
 */
#include "DiskChecks.h"

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

namespace kelvora_test {

namespace {

// Runs `sql` on the database file `file`, read-only, giving each row to `row`; false when the
// file or the statement cannot be read.
bool Query(const std::string& file, const char* sql, const std::function<void(sqlite3_stmt*)>& row)
{
    sqlite3* db = nullptr;
    bool ok = false;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK) {
            int step = SQLITE_ROW;
            while ((step = sqlite3_step(stmt)) == SQLITE_ROW) {
                row(stmt);
            }
            // The loop ends on any code but SQLITE_ROW, and only SQLITE_DONE proves that the rows
            // ran out. An error midway gives false even though `row` has already seen some rows.
            ok = step == SQLITE_DONE;
        }
        sqlite3_finalize(stmt);
    }
    // Kept outside the open check because a failed open usually still leaves a handle to release;
    // the statement is finalized first, or the close would be refused.
    sqlite3_close(db);
    return ok;
}

}  // namespace

bool IsCompleteJpeg(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The size test comes first, so an empty or unopened file gives false before any indexing.
    return bytes.size() > 4 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
           static_cast<unsigned char>(bytes[1]) == 0xD8 &&
           static_cast<unsigned char>(bytes[bytes.size() - 2]) == 0xFF &&
           static_cast<unsigned char>(bytes[bytes.size() - 1]) == 0xD9;
}

int RowsLeft(const std::string& file)
{
    if (!std::filesystem::exists(file)) {
        return 0;
    }
    int rows = -1;
    const bool read = Query(file, "select count(*) from asset_release_table_v1",
                            [&rows](sqlite3_stmt* stmt) { rows = sqlite3_column_int(stmt, 0); });
    return read ? rows : -1;
}

bool RowNames(const std::string& file, std::set<std::string>& names)
{
    names.clear();
    if (!std::filesystem::exists(file)) {
        return true;
    }
    // A database the library had only begun to make holds no table yet.
    int tables = 0;
    if (!Query(file, "select count(*) from sqlite_master where type = 'table' and name = 'asset_release_table_v1'",
               [&tables](sqlite3_stmt* stmt) { tables = sqlite3_column_int(stmt, 0); })) {
        return false;
    }
    if (tables == 0) {
        return true;
    }
    return Query(file, "select name from asset_release_table_v1", [&names](sqlite3_stmt* stmt) {
        const unsigned char* name = sqlite3_column_text(stmt, 0);
        // A null name becomes an empty string and equal names merge, so the set can be smaller
        // than the row count.
        names.insert(name == nullptr ? std::string() : reinterpret_cast<const char*>(name));
    });
}

}  // namespace kelvora_test
