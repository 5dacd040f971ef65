// The asset table "asset_release_table_v1": one row per asset waiting for, or going through,
// deferred processing. AssetDatabase makes one short-lived object per operation, on the pooled
// connection of the calling thread; see Model.
#pragma once

#include <string>

#include "asset/orm/Model.h"

namespace KelvoraNative {

class AssetTab : public qv::orm::Model<AssetTab> {
public:
    static constexpr const char* kTable = "asset_release_table_v1";
    static constexpr const char* kId = "id";
    static constexpr const char* kName = "name";
    static constexpr const char* kTimestamp = "timestamp";
    static constexpr const char* kType = "type";
    static constexpr const char* kQuality = "quality";
    static constexpr const char* kIsProcessed = "is_processed";
    static constexpr const char* kRollbackCount = "rollback_count";
    static constexpr const char* kIsCancel = "is_cancel";
    static constexpr const char* kIsDoublePublish = "is_double_publish";
    static constexpr const char* kReserve1 = "reserve1";
    static constexpr const char* kReserve2 = "reserve2";

    explicit AssetTab(qv::orm::Connection* connection) : Model(connection) {}
    AssetTab(const AssetTab&) = default;
    AssetTab& operator=(const AssetTab&) = default;
    AssetTab(AssetTab&&) noexcept = default;
    AssetTab& operator=(AssetTab&&) noexcept = default;
    ~AssetTab() override = default;

    std::string createSql() const override;
    std::string Table() const override { return kTable; }
};

}  // namespace KelvoraNative
