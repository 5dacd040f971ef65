// Builds the SQL text that creates the asset table when it is missing; running that text is left
// to the caller.
#define LOG_TAG "Kelvora_Orm"

#include "asset/orm/AssetTab.h"

#include "base/Log.h"

namespace KelvoraNative {

std::string AssetTab::createSql() const
{
    std::string sql = std::string("create table if not exists ") + kTable + " (" +
                      "id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, " + kName + " TEXT NOT NULL, " + kTimestamp +
                      " TEXT NOT NULL, ";
    // These six columns are NOT NULL and have no default, so an insert must give each one a value.
    for (const char* column : {kType, kQuality, kIsProcessed, kRollbackCount, kIsCancel, kIsDoublePublish}) {
        sql += std::string(column) + " INTEGER NOT NULL, ";
    }
    sql += std::string(kReserve1) + " INTEGER, " + kReserve2 + " TEXT" + ");";
    KLOGD("%s", sql.c_str());
    return sql;
}

}  // namespace KelvoraNative
