#define LOG_TAG "Kelvora_Database"

#include "asset/orm/AssetDatabase.h"

#include <exception>

#include "common/Log.h"

namespace KelvoraNative {

namespace {

constexpr int32_t kConnectAttempts = 1000;

const char* ResultText(bool ok)
{
    return ok ? "Success" : "Failed";
}

// Hands a pooled connection back when the operation leaves, however it leaves.
class PooledConnection {
public:
    explicit PooledConnection(qv::orm::ConnectionPool& pool) : pool_(pool), conn_(pool.Get()) {}
    ~PooledConnection()
    {
        if (conn_ != nullptr) {
            pool_.Put(conn_);
        }
    }
    PooledConnection(const PooledConnection&) = delete;
    PooledConnection& operator=(const PooledConnection&) = delete;

    qv::orm::Connection* get() const { return conn_; }

private:
    qv::orm::ConnectionPool& pool_;
    qv::orm::Connection* conn_;
};

}  // namespace

AssetDatabase::AssetDatabase(const std::string& path, int32_t connections)
    : pool_(std::make_unique<qv::orm::ConnectionPool>())
{
    pool_->Size(connections);
    for (int32_t i = 0; i < connections; i++) {
        auto conn = std::make_unique<qv::orm::Connection>();
        if (!conn->connect(path, kConnectAttempts)) {
            continue;
        }
        std::string sql = AssetTab(conn.get()).createSql();
        if (!sql.empty() && conn->execute(sql)) {
            pool_->Put(conn.release());
        }
    }
    created_ = pool_->GetIdleSize() > 0;
    KLOGD("[Create] AssetDatabase Create: %p, pool size[%d][%d]", this, connections, pool_->GetIdleSize());
}

AssetDatabase::~AssetDatabase()
{
    KLOG_AT(ANDROID_LOG_DEBUG, "~AssetDatabase", "[Create] AssetDatabase Destroy: %p", this);
}

std::optional<bool> AssetDatabase::WithTable(const char* label, const std::function<bool(AssetTab&)>& statement)
{
    PooledConnection conn(*pool_);
    if (conn.get() == nullptr) {
        KLOG_AT(ANDROID_LOG_ERROR, label, "conn is nullptr");
        return std::nullopt;
    }
    try {
        AssetTab tab(conn.get());
        return statement(tab);
    } catch (const std::exception& e) {
        KLOG_AT(ANDROID_LOG_ERROR, label, "statement failed: %s", e.what());
        return false;
    }
}

bool AssetDatabase::UpdateByName(const char* label, const std::string& name, const char* column,
                                 const qv::orm::Value& value, const char* what)
{
    auto ok = WithTable(label, [&](AssetTab& tab) {
        return tab.where(AssetTab::kName, "=", name)->update({{column, value}});
    });
    if (!ok) {
        return false;
    }
    KLOG_AT(ANDROID_LOG_INFO, label, "[Database] update [%s] %s %s", name.c_str(), what, ResultText(*ok));
    return *ok;
}

bool AssetDatabase::RemoveWhere(const char* label, const std::function<AssetTab*(AssetTab&)>& condition,
                                const char* what)
{
    auto ok = WithTable(label, [&](AssetTab& tab) { return condition(tab)->remove(); });
    if (!ok) {
        return false;
    }
    KLOG_AT(ANDROID_LOG_INFO, label, "[Database] remove %s asset %s", what, ResultText(*ok));
    return *ok;
}

bool AssetDatabase::Insert(const std::string& name, const std::string& createTime, AssetType type,
                           bool isDoublePublish)
{
    KLOGI("[entry], param@name[%s]; param@time[%s], param@type[%s], param@isDoublePulish[%s]", name.c_str(),
          createTime.c_str(), ToString(type).c_str(), isDoublePublish ? "true" : "false");
    auto ok = WithTable("Insert", [&](AssetTab& tab) {
        tab.set(AssetTab::kIsCancel, 0);
        tab.set(AssetTab::kIsDoublePublish, isDoublePublish ? 1 : 0);
        tab.set(AssetTab::kIsProcessed, 0);
        tab.set(AssetTab::kName, name);
        tab.set(AssetTab::kQuality, static_cast<int32_t>(AssetQuality::EMPTY));
        tab.set(AssetTab::kRollbackCount, 0);
        tab.set(AssetTab::kTimestamp, createTime);
        tab.set(AssetTab::kType, static_cast<int32_t>(type));
        return tab.save();
    });
    if (!ok) {
        return false;
    }
    KLOGI("[db] insert [%s]%s", name.c_str(), ResultText(*ok));
    return *ok;
}

bool AssetDatabase::UpdateQuality(const std::string& name, AssetQuality quality)
{
    KLOGI("[Database], param@name::%s; param@%s", name.c_str(), ToString(quality).c_str());
    return UpdateByName("UpdateQuality", name, AssetTab::kQuality, static_cast<int32_t>(quality), "quality");
}

bool AssetDatabase::UpdateProcessState(const std::string& name)
{
    KLOGI("[Database] param@name::%s", name.c_str());
    return UpdateByName("UpdateProcessState", name, AssetTab::kIsProcessed, 1, "processState");
}

bool AssetDatabase::UpdateRollbackCount(const std::string& name, int32_t count)
{
    KLOGI("[Database], param@name::%s; param@rollbackCount::%d", name.c_str(), count);
    return UpdateByName("UpdateRollbackCount", name, AssetTab::kRollbackCount, count, "RollbcakCount");
}

bool AssetDatabase::UpdateCancelState(const std::string& name)
{
    KLOGI("[Database] param@name::%s", name.c_str());
    return UpdateByName("UpdateCancelState", name, AssetTab::kIsCancel, 1, "cancelState");
}

bool AssetDatabase::DeleteProcessedAsset()
{
    KLOGI("[Database] DeleteProcessedAsset");
    return RemoveWhere("DeleteProcessedAsset",
                       [](AssetTab& tab) { return tab.where(AssetTab::kIsProcessed, "=", 1); }, "processed");
}

bool AssetDatabase::DeleteAbnormalAsset()
{
    KLOGI("[Database] DeleteAbnormalAsset");
    const std::vector<qv::orm::Value> abnormal = {static_cast<int32_t>(AssetQuality::EMPTY),
                                                  static_cast<int32_t>(AssetQuality::ERROR)};
    return RemoveWhere("DeleteAbnormalAsset",
                       [&abnormal](AssetTab& tab) { return tab.where(AssetTab::kQuality, "in", abnormal); },
                       "abnormal");
}

std::vector<AssetMsg> AssetDatabase::ListAssets()
{
    KLOGI("[Database] ListAssets");
    std::vector<AssetTab> rows;
    WithTable("ListAssets", [&rows](AssetTab& tab) {
        rows = tab.select();
        return true;
    });
    std::vector<AssetMsg> assets;
    for (const AssetTab& row : rows) {
        if (row.get(AssetTab::kIsProcessed).toInt() == 1) {
            continue;
        }
        AssetMsg msg;
        msg.name = row.get(AssetTab::kName).toString();
        msg.createTime = row.get(AssetTab::kTimestamp).toString();
        msg.type = static_cast<AssetType>(static_cast<uint8_t>(row.get(AssetTab::kType).toInt()));
        msg.quality = static_cast<AssetQuality>(static_cast<uint8_t>(row.get(AssetTab::kQuality).toInt()));
        msg.priority = AssetPriority::REGULAR_SPEED;
        msg.stage = AssetStage::GENERATIVE;
        msg.rollbackCount = row.get(AssetTab::kRollbackCount).toInt() + 1;
        msg.userSelected = false;
        msg.isCancel = row.get(AssetTab::kIsCancel).toInt() != 0;
        msg.isDoublePublish = row.get(AssetTab::kIsDoublePublish).toInt() != 0;
        msg.isQuickPublish = false;
        assets.push_back(std::move(msg));
    }
    return assets;
}

}  // namespace KelvoraNative
