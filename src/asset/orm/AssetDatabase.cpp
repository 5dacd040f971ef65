#define LOG_TAG "Kelvora_Database"

#include "asset/orm/AssetDatabase.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>

#include "base/Log.h"

namespace KelvoraNative {

namespace {

constexpr int32_t kConnectAttempts = 1000;
// Opening the whole pool (a reconnect as well) gives up after this long: it runs on the host's
// thread at start-up, which must not be held for minutes by a file that cannot be opened.
constexpr auto kOpenBudget = std::chrono::seconds(2);
// Updates and deletes address rows by name.
constexpr const char* kNameIndexSql =
    "create index if not exists asset_release_table_v1_name on asset_release_table_v1 (name)";

const char* ResultText(bool ok) { return ok ? "Success" : "Failed"; }

thread_local AssetDatabase::Outcome lastOutcome;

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

// Runs `sql` on `conn`, trying again while other connections keep the lock, until `deadline`:
// before its first statement a connection waits for a lock only as long as its open time-out.
bool ExecuteUntil(qv::orm::Connection& conn, const std::string& sql, std::chrono::steady_clock::time_point deadline)
{
    while (!conn.execute(sql)) {
        if (!conn.LastFailureIsBusy() || std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
    }
    return true;
}

// Full synchronous commits on the connection, and the table (created when missing).
bool PrepareConnection(qv::orm::Connection& conn, std::chrono::steady_clock::time_point deadline)
{
    if (!conn.pragma("PRAGMA synchronous=FULL")) {
        return false;
    }
    std::string sql = AssetTab(&conn).createSql();
    return !sql.empty() && ExecuteUntil(conn, sql, deadline);
}

// A name beside `path` for a damaged database file that is not taken yet.
std::string DamagedName(const std::string& path)
{
    char stamp[32] = {};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof(stamp), "%Y%m%d-%H%M%S", &local);
    const std::string base = path + ".damaged-" + stamp;
    std::string name = base;
    std::error_code ignored;
    for (int n = 2; std::filesystem::exists(name, ignored) || std::filesystem::exists(name + "-wal", ignored); n++) {
        name = base + "-" + std::to_string(n);
    }
    return name;
}

}  // namespace

AssetDatabase::AssetDatabase(const std::string& path, int32_t connections)
    : pool_(std::make_unique<qv::orm::ConnectionPool>()), path_(path)
{
    lastOutcome = Outcome();
    pool_->Size(connections);
    const auto deadline = std::chrono::steady_clock::now() + kOpenBudget;
    for (int32_t i = 0; i < connections; i++) {
        auto conn = std::make_unique<qv::orm::Connection>();
        if (!conn->connect(path, kConnectAttempts, deadline)) {
            KLOGE("[Create] database %s could not be opened within %lld ms, %d of %d connections open", path.c_str(),
                  static_cast<long long>(std::chrono::milliseconds(kOpenBudget).count()), pool_->GetIdleSize(),
                  connections);
            break;
        }
        // The first connection prepares the file itself; without a usable file no other is tried.
        const bool ready = i == 0 ? PrepareFile(conn, path, deadline) : PrepareConnection(*conn, deadline);
        if (ready) {
            pool_->Put(conn.release());
        } else if (i == 0) {
            break;
        }
    }
    created_ = pool_->GetIdleSize() > 0;
    KLOGD("[Create] AssetDatabase Create: %p, pool size[%d][%d]", this, connections, pool_->GetIdleSize());
}

AssetDatabase::FileCheck AssetDatabase::CheckFile(qv::orm::Connection& conn,
                                                  std::chrono::steady_clock::time_point deadline, std::string& damage)
{
    // Checked before anything is written, so that a damaged file is kept as it was found. Every page,
    // record and free page is checked; whether each index holds exactly the table's rows is left to
    // CheckFully, which costs twice as much and waits until the queue is served.
    std::optional<std::string> check = conn.pragma("PRAGMA quick_check");
    if (check && *check != "ok") {
        damage = *check;
        return FileCheck::DAMAGED;
    }
    if (check) {
        // Write-ahead logging: one sync per commit instead of four. A file of the rollback-journal
        // mode is converted here; one that cannot be converted now (locked) goes on in its mode.
        std::optional<std::string> mode = conn.pragma("PRAGMA journal_mode=WAL");
        if (mode && *mode != "wal") {
            KLOGE("[Create] database journal mode stays %s", mode->c_str());
        }
        if (mode && PrepareConnection(conn, deadline) && ExecuteUntil(conn, kNameIndexSql, deadline)) {
            return FileCheck::USABLE;
        }
    }
    if (conn.LastFailureIsDamage()) {
        damage = "not a database or malformed";
        return FileCheck::DAMAGED;
    }
    return FileCheck::FAILED;
}

bool AssetDatabase::PrepareFile(std::unique_ptr<qv::orm::Connection>& conn, const std::string& path,
                                std::chrono::steady_clock::time_point deadline)
{
    std::string damage;
    FileCheck check = CheckFile(*conn, deadline, damage);
    if (check == FileCheck::DAMAGED) {
        // Kept under a name that says what it is, so that it may still be recovered.
        conn.reset();
        const std::string aside = DamagedName(path);
        if (rename(path.c_str(), aside.c_str()) != 0) {
            KLOGE("[Create] database %s is damaged (%s) and cannot be moved aside", path.c_str(), damage.c_str());
            return false;
        }
        for (const char* companion : {"-wal", "-shm"}) {
            (void)rename((path + companion).c_str(), (aside + companion).c_str());
        }
        KLOGE("[Create] database %s is damaged (%s), moved aside to %s; starting a fresh table", path.c_str(),
              damage.c_str(), aside.c_str());
        conn = std::make_unique<qv::orm::Connection>();
        check =
            conn->connect(path, kConnectAttempts, deadline) ? CheckFile(*conn, deadline, damage) : FileCheck::FAILED;
    }
    if (check != FileCheck::USABLE) {
        lastOutcome.busy = conn != nullptr && conn->LastFailureIsBusy();
        lastOutcome.reason = conn == nullptr ? "no connection" : conn->LastFailureReason();
        KLOGE("[Create] database %s cannot be prepared: %s", path.c_str(), lastOutcome.reason.c_str());
        return false;
    }
    return true;
}

bool AssetDatabase::CheckFully()
{
    PooledConnection conn(*pool_);
    if (conn.get() == nullptr) {
        KLOG_AT(ANDROID_LOG_ERROR, "CheckFully", "conn is nullptr");
        return false;
    }
    std::optional<std::string> check = conn.get()->pragma("PRAGMA integrity_check");
    if (!check) {
        KLOGE("[Database] full check of %s could not run: %s", path_.c_str(), conn.get()->LastFailureReason().c_str());
        return false;
    }
    if (*check == "ok") {
        return true;
    }
    // The open found every page whole, so what fails here is an index that disagrees with the table:
    // built again from the table's rows, it loses nothing.
    KLOGE("[Database] database %s failed its full check (%s), its indexes are built again from the table",
          path_.c_str(), check->c_str());
    if (conn.get()->execute("REINDEX")) {
        check = conn.get()->pragma("PRAGMA integrity_check");
        if (check && *check == "ok") {
            KLOGI("[Database] database %s passes its full check again", path_.c_str());
            return true;
        }
    }
    // Its rows are queued already: moved aside now, the file would take them along.
    KLOGE("[Database] database %s is damaged (%s) and stays in use", path_.c_str(),
          check ? check->c_str() : conn.get()->LastFailureReason().c_str());
    return false;
}

AssetDatabase::~AssetDatabase()
{
    KLOG_AT(ANDROID_LOG_DEBUG, "~AssetDatabase", "[Create] AssetDatabase Destroy: %p", this);
}

const AssetDatabase::Outcome& AssetDatabase::LastOutcome() { return lastOutcome; }

std::optional<bool> AssetDatabase::WithTable(const char* label, const std::string& subject,
                                             const std::function<bool(AssetTab&)>& statement)
{
    lastOutcome = Outcome();
    PooledConnection conn(*pool_);
    if (conn.get() == nullptr) {
        KLOG_AT(ANDROID_LOG_ERROR, label, "conn is nullptr");
        lastOutcome.reason = "no free connection";
        return std::nullopt;
    }
    try {
        AssetTab tab(conn.get());
        const bool ok = statement(tab);
        if (!ok) {
            lastOutcome.busy = conn.get()->LastFailureIsBusy();
            lastOutcome.reason = conn.get()->LastFailureReason();
            // A lock held by another connection is reported by the caller, once while it lasts.
            KLOG_AT(lastOutcome.busy ? ANDROID_LOG_DEBUG : ANDROID_LOG_ERROR, label,
                    "[Database] %s of [%s] failed in %s: %s", label, subject.c_str(), path_.c_str(),
                    lastOutcome.reason.c_str());
        }
        return ok;
    } catch (const std::exception& e) {
        KLOG_AT(ANDROID_LOG_ERROR, label, "statement of [%s] failed: %s", subject.c_str(), e.what());
        lastOutcome.reason = e.what();
        return false;
    }
}

bool AssetDatabase::UpdateByName(const char* label, const std::string& name, const char* column,
                                 const qv::orm::Value& value, const char* what)
{
    auto ok = WithTable(label, name, [&](AssetTab& tab) {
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
    auto ok = WithTable(label, std::string(what) + " rows", [&](AssetTab& tab) { return condition(tab)->remove(); });
    if (!ok) {
        return false;
    }
    KLOG_AT(ANDROID_LOG_INFO, label, "[Database] remove %s asset %s", what, ResultText(*ok));
    return *ok;
}

bool AssetDatabase::Insert(const std::string& name, const std::string& createTime, AssetType type, bool isDoublePublish)
{
    KLOGI("[entry], param@name[%s]; param@time[%s], param@type[%s], param@isDoublePulish[%s]", name.c_str(),
          createTime.c_str(), ToString(type).c_str(), isDoublePublish ? "true" : "false");
    auto ok = WithTable("Insert", name, [&](AssetTab& tab) {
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

std::optional<bool> AssetDatabase::HasUnfinishedRow(const std::string& name)
{
    bool found = false;
    const auto ok = WithTable("HasUnfinishedRow", name, [&](AssetTab& tab) {
        return tab.where(AssetTab::kName, "=", name)
            ->where(AssetTab::kIsProcessed, "=", 0)
            ->selectEach([&found](const qv::orm::RowView&) { found = true; });
    });
    if (!ok || !*ok) {
        return std::nullopt;
    }
    return found;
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
    return RemoveWhere(
        "DeleteProcessedAsset", [](AssetTab& tab) { return tab.where(AssetTab::kIsProcessed, "=", 1); }, "processed");
}

bool AssetDatabase::DeleteAbnormalAsset()
{
    KLOGI("[Database] DeleteAbnormalAsset");
    const std::vector<qv::orm::Value> abnormal = {static_cast<int32_t>(AssetQuality::EMPTY),
                                                  static_cast<int32_t>(AssetQuality::ERROR)};
    return RemoveWhere(
        "DeleteAbnormalAsset", [&abnormal](AssetTab& tab) { return tab.where(AssetTab::kQuality, "in", abnormal); },
        "abnormal");
}

std::vector<AssetMsg> AssetDatabase::ListAssets(Rows which)
{
    Listing listing = ListAllAssets();
    return std::move(which == Rows::FINISHED ? listing.finished : listing.unfinished);
}

AssetDatabase::Listing AssetDatabase::ListAllAssets()
{
    KLOG_AT(ANDROID_LOG_INFO, "ListAssets", "[Database] ListAssets");
    // The positions of the columns, found in the first row; -1 for a column the table lacks, which
    // reads as 0 or empty text like a NULL one.
    enum Column { NAME, TIMESTAMP, TYPE, QUALITY, IS_PROCESSED, ROLLBACK_COUNT, IS_CANCEL, IS_DOUBLE_PUBLISH, COUNT };
    static constexpr const char* kColumns[COUNT] = {
        AssetTab::kName,        AssetTab::kTimestamp,     AssetTab::kType,     AssetTab::kQuality,
        AssetTab::kIsProcessed, AssetTab::kRollbackCount, AssetTab::kIsCancel, AssetTab::kIsDoublePublish};
    std::array<int, COUNT> at{};
    bool located = false;
    Listing listing;
    WithTable("ListAssets", "every row", [&](AssetTab& tab) {
        const bool read = tab.selectEach([&](const qv::orm::RowView& row) {
            if (!located) {
                at.fill(-1);
                for (int i = 0; i < row.Count(); i++) {
                    for (int c = 0; c < COUNT; c++) {
                        if (std::strcmp(row.Name(i), kColumns[c]) == 0) {
                            at[c] = i;  // a later column of the same name wins
                        }
                    }
                }
                located = true;
            }
            const auto integer = [&](Column c) { return at[c] < 0 ? 0 : row.Int(at[c]); };
            const auto text = [&](Column c) { return at[c] < 0 ? std::string() : row.Text(at[c]); };
            AssetMsg& msg = (integer(IS_PROCESSED) == 1 ? listing.finished : listing.unfinished).emplace_back();
            msg.name = text(NAME);
            msg.createTime = text(TIMESTAMP);
            msg.type = static_cast<AssetType>(static_cast<uint8_t>(integer(TYPE)));
            msg.quality = static_cast<AssetQuality>(static_cast<uint8_t>(integer(QUALITY)));
            msg.priority = AssetPriority::REGULAR_SPEED;
            msg.stage = AssetStage::GENERATIVE;
            msg.rollbackCount = integer(ROLLBACK_COUNT) + 1;
            msg.userSelected = false;
            msg.isCancel = integer(IS_CANCEL) != 0;
            msg.isDoublePublish = integer(IS_DOUBLE_PUBLISH) != 0;
            msg.isQuickPublish = false;
        });
        if (!read) {
            listing = Listing();  // a query that failed part of the way lists nothing, as fetchAll does
        }
        return read;
    });
    return listing;
}

}  // namespace KelvoraNative
