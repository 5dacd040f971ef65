/*
 * Inspects files after a run: pictures by their first and last two bytes, the database by counting
 * rows over a read-only connection.
 */
#include "DiskChecks.h"

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace kelvora_test {

bool IsCompleteJpeg(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The size test comes first because it guards the indexing; the casts keep a signed char from
    // comparing 0xFF as -1.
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
    sqlite3* db = nullptr;
    int rows = -1;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "select count(*) from asset_release_table_v1", -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW) {
            rows = sqlite3_column_int(stmt, 0);
        }
        // Finalizing accepts the null statement left by a failed prepare, and rows is then still
        // -1.
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return rows;
}

}  // namespace kelvora_test
