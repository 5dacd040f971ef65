/*
 * Drives AssetDatabase against real SQLite files and checks three things: the values its calls
 * return, the lines it logs, and the rows left on disk. Rows are read in two ways: ListAssets
 * shows what a caller gets, while StoredRows reads the raw columns through a separate connection,
 * so marked or hidden rows can be told from deleted ones. The log is one shared capture, which the
 * fixture clears before a test and which tests clear again before counting. Where a test needs the
 * file closed, reopened or altered, an inner block first ends the life of the earlier database or
 * connection.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "TempRoot.h"
#include "asset/orm/AssetDatabase.h"
#include "asset/orm/AssetTab.h"
#include "asset/orm/Connection.h"
#include "concurrency/CountDownLatch.h"
#include "support/LogCapture.h"

using namespace KelvoraNative;
using kelvora_test::LogCapture;
using qv::orm::Connection;
using qv::orm::Row;

namespace {

// Counts made with this tag leave out the lines that the connection layer logs under
// "Kelvora_Orm".
constexpr const char* kTag = "Kelvora_Database";

// Query results hold table objects by value; they must move, not copy.
static_assert(std::is_nothrow_move_constructible_v<AssetTab> && std::is_nothrow_move_assignable_v<AssetTab>);

// Ties one file path to the helpers: Open and StoredRows both read path_ when called, so a test
// that changes path_ moves both to the new file.
class AssetDatabaseTest : public TempRootTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first, so that whatever it prepares is in place before a path is
        // asked for.
        TempRootTest::SetUp();
        path_ = DatabasePath();
        // The capture is shared by the whole process; lines from an earlier test would upset the
        // exact counts below.
        LogCapture::Get().Clear();
    }

    // The unique_ptr lets a test decide when the database closes, by scope. The connection count
    // matters to callers because an operation fails when no pooled connection is idle.
    std::unique_ptr<AssetDatabase> Open(int32_t connections = 2)
    {
        return std::make_unique<AssetDatabase>(path_, connections);
    }

    // The rows as stored, read through a connection of their own.
    std::vector<Row> StoredRows(const std::string& where = "")
    {
        // The where text is pasted straight after the table name, so it must bring its own leading
        // space and keyword, as in " where name = 'IMG_1'". An empty string reads the whole table.
        Connection conn;
        // EXPECT rather than ASSERT, since the fatal form returns without a value and does not
        // compile in a function that returns rows.
        EXPECT_TRUE(conn.connect(path_, 1));
        // Ordering by the autoincrement id gives insertion order, which is what lets tests address
        // rows by index.
        return conn.fetchAll("select * from asset_release_table_v1" + where + " order by id");
    }

    // The damage test points this at a new file for each of its cases.
    std::string path_;
};

// Gives the first match or null. The pointer leads into the caller's vector, so it is good only
// until that vector is assigned again or destroyed.
const AssetMsg* Find(const std::vector<AssetMsg>& assets, const std::string& name)
{
    for (const auto& asset : assets) {
        if (asset.name == name) {
            return &asset;
        }
    }
    return nullptr;
}

}  // namespace

// Pins the table layout that existing files depend on: column order, types, NOT NULL flags and the
// key.
TEST_F(AssetDatabaseTest, FreshFileGetsTheElevenColumns)
{
    auto db = Open(3);
    ASSERT_TRUE(db->IsCreated());
    // The first number is the size asked for and the second the connections that opened; a pool
    // that opened none of ten logs [10][0].
    EXPECT_EQ(LogCapture::Get().Count(kTag, "pool size[3][3]"), 1u);
    // All three are idle once the constructor returns, so creating the table leaves no connection
    // checked out.
    EXPECT_EQ(db->PoolForTesting().GetIdleSize(), 3);

    struct Column {
        std::string name;
        std::string type;
        int notNull;
        int pk;
    };
    // clang-format off
    const std::vector<Column> expected = {
        {"id", "INTEGER", 1, 1},           {"name", "TEXT", 1, 0},           {"timestamp", "TEXT", 1, 0},
        {"type", "INTEGER", 1, 0},         {"quality", "INTEGER", 1, 0},     {"is_processed", "INTEGER", 1, 0},
        {"rollback_count", "INTEGER", 1, 0}, {"is_cancel", "INTEGER", 1, 0}, {"is_double_publish", "INTEGER", 1, 0},
        {"reserve1", "INTEGER", 0, 0},     {"reserve2", "TEXT", 0, 0},
    };
    // clang-format on
    Connection conn;
    ASSERT_TRUE(conn.connect(path_, 1));
    auto columns = conn.fetchAll("PRAGMA table_info(asset_release_table_v1)");
    ASSERT_EQ(columns.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
        SCOPED_TRACE(expected[i].name);
        // The cid field is the zero-based position, so this also fails if the columns are right
        // but in another order.
        EXPECT_EQ(columns[i]["cid"].toInt(), static_cast<int32_t>(i));
        EXPECT_EQ(columns[i]["name"].toString(), expected[i].name);
        EXPECT_EQ(columns[i]["type"].toString(), expected[i].type);
        EXPECT_EQ(columns[i]["notnull"].toInt(), expected[i].notNull);
        EXPECT_EQ(columns[i]["pk"].toInt(), expected[i].pk);
    }
    auto autoincrement = conn.fetchOne("select sql from sqlite_master where name = 'asset_release_table_v1'");
    EXPECT_NE(autoincrement["sql"].toString().find("PRIMARY KEY AUTOINCREMENT"), std::string::npos);
}

// The inner block destroys the first database before the second opens, so the rows can only have
// come from the file.
TEST_F(AssetDatabaseTest, ReopeningKeepsTheRows)
{
    {
        auto db = Open();
        ASSERT_TRUE(db->Insert("IMG_1", "20240101", AssetType::COMMON, false));
        ASSERT_TRUE(db->UpdateQuality("IMG_1", AssetQuality::LOW));
    }
    // Counted before the second database exists, so the single line belongs to the first one's
    // destructor.
    EXPECT_EQ(LogCapture::Get().Count(kTag, "~AssetDatabase"), 1u);
    auto db = Open();
    auto assets = db->ListAssets();
    ASSERT_EQ(assets.size(), 1u);
    EXPECT_EQ(assets[0].name, "IMG_1");
    EXPECT_EQ(assets[0].quality, AssetQuality::LOW);
}

TEST_F(AssetDatabaseTest, InsertStoresAFreshRow)
{
    auto db = Open();
    ASSERT_TRUE(db->Insert("IMG_1", "2024-05-01 10:00:00", AssetType::COMMON, true));
    // One line on entry and one for the outcome; the two expectations that follow check the text
    // of each.
    EXPECT_EQ(LogCapture::Get().Count(kTag, "Insert["), 2u);
    EXPECT_TRUE(
        LogCapture::Get().Contains("[entry], param@name[IMG_1]; param@time[2024-05-01 10:00:00], "
                                   "param@type[common], param@isDoublePulish[true]"));
    EXPECT_TRUE(LogCapture::Get().Contains("[db] insert [IMG_1]Success"));

    auto rows = StoredRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["name"].toString(), "IMG_1");
    EXPECT_EQ(rows[0]["timestamp"].toString(), "2024-05-01 10:00:00");
    // Raw column values pin how the enums and flags are stored: COMMON is 1, the starting quality
    // is 0 and true is 1. Changing those numbers would change the meaning of files already
    // written.
    EXPECT_EQ(rows[0]["type"].toInt(), 1);
    EXPECT_EQ(rows[0]["quality"].toInt(), 0);
    EXPECT_EQ(rows[0]["is_processed"].toInt(), 0);
    EXPECT_EQ(rows[0]["rollback_count"].toInt(), 0);
    EXPECT_EQ(rows[0]["is_cancel"].toInt(), 0);
    EXPECT_EQ(rows[0]["is_double_publish"].toInt(), 1);
    // The reserve columns are the two that allow NULL, and an insert leaves them unset.
    EXPECT_TRUE(rows[0]["reserve1"].isNull());
    EXPECT_TRUE(rows[0]["reserve2"].isNull());
}

// Removal takes two steps: UpdateProcessState only marks the row, which hides it from ListAssets,
// and DeleteProcessedAsset then drops the marked rows.
TEST_F(AssetDatabaseTest, ProcessedAssetsLeaveTheListThenTheTable)
{
    auto db = Open();
    ASSERT_TRUE(db->Insert("IMG_1", "t1", AssetType::COMMON, true));
    ASSERT_TRUE(db->Insert("IMG_2", "t2", AssetType::AIGC, false));
    ASSERT_TRUE(db->UpdateProcessState("IMG_1"));
    EXPECT_TRUE(LogCapture::Get().Contains("[Database] update [IMG_1] processState Success"));

    auto assets = db->ListAssets();
    ASSERT_EQ(assets.size(), 1u);
    EXPECT_EQ(assets[0].name, "IMG_2");
    // Both rows are still stored here although only one is listed.
    EXPECT_EQ(StoredRows().size(), 2u);

    ASSERT_TRUE(db->DeleteProcessedAsset());
    EXPECT_TRUE(LogCapture::Get().Contains("[Database] remove processed asset Success"));
    auto rows = StoredRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["name"].toString(), "IMG_2");
}

// IMG_1 gets each update and IMG_2 gets none. The second row thus shows the starting values and
// also proves that updates by name stay on their own row.
TEST_F(AssetDatabaseTest, ListAssetsMapsEveryField)
{
    auto db = Open();
    ASSERT_TRUE(db->Insert("IMG_1", "t1", AssetType::AIGC, true));
    ASSERT_TRUE(db->UpdateRollbackCount("IMG_1", 2));
    ASSERT_TRUE(db->UpdateQuality("IMG_1", AssetQuality::HIGH_WITHOUT_ESCAPE));
    ASSERT_TRUE(db->UpdateCancelState("IMG_1"));
    ASSERT_TRUE(db->Insert("IMG_2", "t2", AssetType::COMMON, false));
    EXPECT_TRUE(LogCapture::Get().Contains("[Database] update [IMG_1] RollbcakCount Success"));
    EXPECT_TRUE(LogCapture::Get().Contains("[Database] update [IMG_1] cancelState Success"));
    EXPECT_TRUE(LogCapture::Get().Contains("[Database] update [IMG_1] quality Success"));

    auto assets = db->ListAssets();
    ASSERT_EQ(assets.size(), 2u);
    const AssetMsg* first = Find(assets, "IMG_1");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->createTime, "t1");
    EXPECT_EQ(first->type, AssetType::AIGC);
    EXPECT_EQ(first->quality, AssetQuality::HIGH_WITHOUT_ESCAPE);
    // Priority, stage, userSelected and isQuickPublish have no column in the table, so the values
    // expected for them are filled in when the list is built.
    EXPECT_EQ(first->priority, AssetPriority::REGULAR_SPEED);
    EXPECT_EQ(first->stage, AssetStage::GENERATIVE);
    EXPECT_EQ(first->rollbackCount, 3);
    EXPECT_FALSE(first->userSelected);
    EXPECT_TRUE(first->isCancel);
    EXPECT_TRUE(first->isDoublePublish);
    EXPECT_FALSE(first->isQuickPublish);

    const AssetMsg* second = Find(assets, "IMG_2");
    ASSERT_NE(second, nullptr);
    // A fresh row stores 0 and is listed as 1.
    EXPECT_EQ(second->rollbackCount, 1);
    EXPECT_EQ(second->quality, AssetQuality::EMPTY);
    EXPECT_FALSE(second->isCancel);
    EXPECT_FALSE(second->isDoublePublish);
    // Listing hands out the count plus one without writing it back.
    EXPECT_EQ(StoredRows(" where name = 'IMG_1'")[0]["rollback_count"].toInt(), 2);
}

// Stores one row for each of five qualities and expects EMPTY and ERROR to go, while LOW,
// HIGH_WITHOUT_ESCAPE and HIGH stay.
TEST_F(AssetDatabaseTest, DeleteAbnormalAssetKeepsUsableQualities)
{
    auto db = Open();
    const AssetQuality qualities[] = {AssetQuality::EMPTY, AssetQuality::ERROR, AssetQuality::LOW,
                                      AssetQuality::HIGH_WITHOUT_ESCAPE, AssetQuality::HIGH};
    for (AssetQuality quality : qualities) {
        // The number in the name keeps the names distinct. UpdateQuality finds its row by name, so
        // a shared name would give several rows the last quality.
        std::string name = "IMG_q" + std::to_string(static_cast<int>(quality));
        ASSERT_TRUE(db->Insert(name, "t", AssetType::COMMON, false));
        ASSERT_TRUE(db->UpdateQuality(name, quality));
    }
    ASSERT_TRUE(db->DeleteAbnormalAsset());
    EXPECT_TRUE(LogCapture::Get().Contains("[Database] remove abnormal asset Success"));
    auto rows = StoredRows();
    ASSERT_EQ(rows.size(), 3u);
    // Rows come back in insertion order, so 2, 3 and 4 are the stored values of LOW,
    // HIGH_WITHOUT_ESCAPE and HIGH.
    EXPECT_EQ(rows[0]["quality"].toInt(), 2);
    EXPECT_EQ(rows[1]["quality"].toInt(), 3);
    EXPECT_EQ(rows[2]["quality"].toInt(), 4);
}

// With both connections taken out by hand, an operation has nothing to run on: it must report
// failure, or an empty list, instead of waiting for one to come back.
TEST_F(AssetDatabaseTest, ExhaustedPoolFailsAtOnce)
{
    auto db = Open(2);
    auto& pool = db->PoolForTesting();
    Connection* a = pool.Get();
    Connection* b = pool.Get();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Drops the lines logged while opening, so the counts below cover the eight calls alone.
    LogCapture::Get().Clear();

    EXPECT_FALSE(db->Insert("IMG_1", "t", AssetType::COMMON, false));
    EXPECT_FALSE(db->UpdateQuality("IMG_1", AssetQuality::LOW));
    EXPECT_FALSE(db->UpdateProcessState("IMG_1"));
    EXPECT_FALSE(db->UpdateRollbackCount("IMG_1", 1));
    EXPECT_FALSE(db->UpdateCancelState("IMG_1"));
    EXPECT_FALSE(db->DeleteProcessedAsset());
    EXPECT_FALSE(db->DeleteAbnormalAsset());
    EXPECT_TRUE(db->ListAssets().empty());
    // Seven writing calls and one ListAssets make eight, one line for each.
    EXPECT_EQ(LogCapture::Get().Count(kTag, "conn is nullptr"), 8u);
    for (const char* op : {"Insert[", "UpdateQuality[", "ListAssets[", "DeleteAbnormalAsset["}) {
        EXPECT_EQ(LogCapture::Get().Count(kTag, std::string(op)), 2u) << op;  // entry and error lines
    }
    // The "Failed" outcome belongs to statements that were tried; here the calls stop before
    // running any.
    EXPECT_FALSE(LogCapture::Get().Contains("Failed"));

    // Handing the connections back is enough for the next call to work. The single row afterwards
    // shows that the refused insert was not kept and run later.
    pool.Put(a);
    pool.Put(b);
    EXPECT_TRUE(db->Insert("IMG_1", "t", AssetType::COMMON, false));
    EXPECT_EQ(StoredRows().size(), 1u);
}

// For each kind of damage, opening must keep the bad file unchanged under a new name, start an
// empty table at the old path, and find that table healthy at the next open.
TEST_F(AssetDatabaseTest, DamagedFileIsMovedAsideAndAFreshTableTakesItsPlace)
{
    // A file with a few pages of rows, written in the old rollback-journal mode.
    const auto filled = [](const std::string& path) {
        // This connection is local to the lambda, so it is closed, and its rows are in the file,
        // before the damage is done.
        Connection conn;
        // A failed ASSERT in a lambda leaves only the lambda, so the test body would still go on.
        ASSERT_TRUE(conn.connect(path, 1));
        ASSERT_TRUE(conn.execute(AssetTab(&conn).createSql()));
        // 300 rows take the file past two 4096-byte pages, which both of the later cases rely on.
        for (int i = 0; i < 300; i++) {
            ASSERT_TRUE(
                conn.execute("insert into asset_release_table_v1 (name, timestamp, type, quality, "
                             "is_processed, rollback_count, is_cancel, is_double_publish) values ('IMG_" +
                             std::to_string(i) + "', 't', 1, 2, 0, 0, 0, 0)"));
        }
    };
    // The text in what names the failing case and also the file it works on.
    struct Case {
        const char* what;
        std::function<void(const std::string&)> damage;
    };
    // The first case never was a SQLite file; the other two start from a good one and then spoil
    // it.
    const Case cases[] = {
        {"not a database",
         [](const std::string& path) { std::ofstream(path, std::ios::binary) << std::string(4096, 'G'); }},
        {"truncated",
         [&](const std::string& path) {
             filled(path);
             // Keeps the first two pages, 8192 bytes, and cuts off the rest, which the remaining
             // pages still refer to.
             std::filesystem::resize_file(path, 2 * 4096);
         }},
        {"failing its integrity check",
         [&](const std::string& path) {
             filled(path);
             std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
             // Byte 8192 is where the third page begins. The file keeps its length and its own
             // header, so only a look into the pages reveals the damage.
             file.seekp(2 * 4096);
             file << std::string(64, 'X');  // the header of a table page
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A file of its own for each case keeps the search for moved files from finding those of
        // an earlier case.
        path_ = DatabasePath(std::string(c.what) + ".db");
        c.damage(path_);
        std::ifstream original(path_, std::ios::binary);
        // Read before the database touches the file, for the comparison below. The extra
        // parentheses around the first iterator stop the line from being parsed as a function
        // declaration.
        const std::string bytes((std::istreambuf_iterator<char>(original)), std::istreambuf_iterator<char>());
        LogCapture::Get().Clear();
        {
            auto db = Open(2);
            EXPECT_TRUE(db->IsCreated());
            // The size is logged once although the file was replaced, and both connections are
            // open on the fresh one.
            EXPECT_EQ(LogCapture::Get().Count(kTag, "pool size[2][2]"), 1u);
            EXPECT_EQ(LogCapture::Get().Count(kTag, "is damaged"), 1u);
            EXPECT_TRUE(db->ListAssets().empty());
            EXPECT_TRUE(db->Insert("IMG_new", "t", AssetType::COMMON, false));
        }
        std::vector<std::string> aside;
        for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(path_).parent_path())) {
            // Searching backwards from position 0 can only match at the start, so this is a prefix
            // test. The end of the name after "damaged-" is left open.
            if (entry.path().string().rfind(path_ + ".damaged-", 0) == 0) {
                aside.push_back(entry.path().string());
            }
        }
        ASSERT_EQ(aside.size(), 1u) << "the damaged file is kept beside the fresh one";
        std::ifstream kept(aside[0], std::ios::binary);
        // Comparing inside EXPECT_TRUE keeps a failure from printing the binary contents of both
        // files.
        EXPECT_TRUE(std::string((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>()) == bytes)
            << "the damaged file is kept as it was found";
        auto reopened = Open(2);
        ASSERT_EQ(reopened->ListAssets().size(), 1u) << "the fresh table keeps what was stored after the move";
        // The log was not cleared since the first open, so a count still at one means the reopen
        // found no damage.
        EXPECT_EQ(LogCapture::Get().Count(kTag, "is damaged"), 1u);
    }
}

// Covers damage that the check at opening does not see: sound pages, but an index whose entries do
// not fit its definition. CheckFully has to find it and repair it without losing rows.
TEST_F(AssetDatabaseTest, IndexThatDisagreesWithTheTableIsBuiltAgainByTheFullCheck)
{
    {
        auto db = Open(1);
        for (const char* name : {"IMG_1", "IMG_2", "IMG_3"}) {
            // The timestamp differs from the name, "tIMG_1" against "IMG_1", so entries made from
            // names cannot pass for entries made from timestamps.
            ASSERT_TRUE(db->Insert(name, std::string("t") + name, AssetType::COMMON, false));
        }
        EXPECT_TRUE(db->CheckFully());
    }
    // On a healthy file the full check returned true and logged nothing.
    EXPECT_EQ(LogCapture::Get().Count(kTag, "full check"), 0u);
    {
        // Its pages stay whole; its entries are of another column than its definition says.
        Connection conn;
        ASSERT_TRUE(conn.connect(path_, 1));
        // SQLite refuses ordinary updates of sqlite_master unless this is on. Only the definition
        // changes; the index entries stay as they were built from the names.
        ASSERT_TRUE(conn.pragma("PRAGMA writable_schema=ON"));
        ASSERT_TRUE(
            conn.execute("update sqlite_master set sql = 'CREATE INDEX asset_release_table_v1_name ON "
                         "asset_release_table_v1 (timestamp)' where name = 'asset_release_table_v1_name'"));
    }
    LogCapture::Get().Clear();
    auto db = Open(2);
    ASSERT_TRUE(db->IsCreated());
    EXPECT_EQ(LogCapture::Get().Count(kTag, "is damaged"), 0u) << "the open checks the pages only";
    // True means the file is sound at the end, even though the first pass failed and the index had
    // to be rebuilt. The two log lines show both stages.
    EXPECT_TRUE(db->CheckFully());
    EXPECT_EQ(LogCapture::Get().Count(kTag, "failed its full check"), 1u);
    EXPECT_EQ(LogCapture::Get().Count(kTag, "passes its full check again"), 1u);
    EXPECT_EQ(db->ListAssets().size(), 3u) << "the rows stay";
    Connection check;
    ASSERT_TRUE(check.connect(path_, 1));
    // Asked through a separate connection, so the result does not rest on what CheckFully reports.
    // A query without a result becomes an empty string and fails the comparison.
    EXPECT_EQ(check.pragma("PRAGMA integrity_check").value_or(""), "ok");
}

// A lock held elsewhere must make the open fail without the file being moved aside, or good rows
// would vanish because another connection was busy.
TEST_F(AssetDatabaseTest, LockedFileIsNotTakenForADamagedOne)
{
    {
        auto db = Open(1);
        ASSERT_TRUE(db->Insert("IMG_1", "t", AssetType::COMMON, false));
    }
    Connection holder;
    ASSERT_TRUE(holder.connect(path_, 1));
    // In this mode SQLite keeps the lock once it has been taken, even past the end of a
    // transaction. The select below makes sure the file has really been used.
    ASSERT_TRUE(holder.pragma("PRAGMA locking_mode=EXCLUSIVE"));
    ASSERT_TRUE(holder.BEGIN());
    ASSERT_TRUE(holder.pragma("select count(*) from asset_release_table_v1"));
    LogCapture::Get().Clear();
    auto db = Open(2);
    EXPECT_FALSE(db->IsCreated());
    EXPECT_EQ(LogCapture::Get().Count(kTag, "is damaged"), 0u);
    ASSERT_TRUE(holder.COMMIT());
    // The commit alone would not free the file in exclusive locking mode; closing the connection
    // does.
    holder.close();
    // The row is still at the original path, so the failed open neither moved nor replaced the
    // file.
    EXPECT_EQ(Open(1)->ListAssets().size(), 1u);
}

TEST_F(AssetDatabaseTest, UnopenableFileGivesUpWithinTheOpenBudget)
{
    // SQLite creates a missing file but not missing directories, so no attempt can succeed.
    AssetDatabase db(root_ + "/no/such/dir/media_asset.db", 10);
    EXPECT_FALSE(db.IsCreated());
    // Two seconds at 200 ms apart for all ten connections together, not 1000 tries for each.
    EXPECT_LE(LogCapture::Get().Count("Kelvora_Orm", "connect: idx"), 11u);
    EXPECT_EQ(LogCapture::Get().Count(kTag, "could not be opened within 2000 ms, 0 of 10 connections open"), 1u);
    EXPECT_EQ(LogCapture::Get().Count(kTag, "pool size[10][0]"), 1u);
}

// Starts from a file in the earlier state and checks that opening it brings the journal mode and
// the index up to date while its row stays.
TEST_F(AssetDatabaseTest, FileRunsInWriteAheadLogModeWithFullSyncAndANameIndex)
{
    {
        // A file of the old mode, without the index, with a row in it.
        Connection old;
        ASSERT_TRUE(old.connect(path_, 1));
        ASSERT_TRUE(old.execute(AssetTab(&old).createSql()));
        ASSERT_TRUE(
            old.execute("insert into asset_release_table_v1 (name, timestamp, type, quality, is_processed, "
                        "rollback_count, is_cancel, is_double_publish) values ('IMG_old', 't', 1, 2, 0, 0, 0, 0)"));
        // Confirms the starting point; were the file in write-ahead mode already, the check below
        // would prove nothing.
        ASSERT_EQ(old.pragma("PRAGMA journal_mode"), "delete");
    }
    auto db = Open(2);
    ASSERT_TRUE(db->IsCreated());
    // The pool hands out connections in the order they came back, so taking one and returning it
    // twice visits both. Synchronous is a setting of each connection, unlike the journal mode,
    // which WAL records in the file.
    for (int i = 0; i < 2; i++) {
        Connection* pooled = db->PoolForTesting().Get();
        ASSERT_NE(pooled, nullptr);
        EXPECT_EQ(pooled->pragma("PRAGMA journal_mode"), "wal");
        EXPECT_EQ(pooled->pragma("PRAGMA synchronous"), "2");  // FULL
        db->PoolForTesting().Put(pooled);
    }
    EXPECT_EQ(db->ListAssets().size(), 1u) << "the old file's rows are kept";

    Connection conn;
    ASSERT_TRUE(conn.connect(path_, 1));
    // EXPLAIN QUERY PLAN describes the update without running it. Without an index on name the
    // plan would be a scan of the table.
    const auto plan =
        conn.fetchAll("EXPLAIN QUERY PLAN update asset_release_table_v1 set quality = 3 where name = 'x'");
    ASSERT_FALSE(plan.empty());
    EXPECT_NE(plan[0].at("detail").toString().find("USING INDEX"), std::string::npos)
        << plan[0].at("detail").toString();
}

// Names go through each operation that takes one, and must come back byte for byte and match no
// other row.
TEST_F(AssetDatabaseTest, HostileNamesAreStoredAndMatchedExactly)
{
    // Mixes quotes, whole statements, backticks, bytes that are not UTF-8, printf directives and a
    // name of 100001 bytes.
    const std::vector<std::string> names = {
        "O'Brien",
        "''",
        "x' OR '1'='1",
        "IMG_1'; DROP TABLE asset_release_table_v1; --",
        "`name`",
        "a;b;c",
        "select * from asset_release_table_v1",
        "\xe7\x85\xa7\xe7\x89\x87_\xf0\x9f\x93\xb7",  // UTF-8 text
        "\xff\xfe\x80 not utf-8",
        "%s%n%d",
        std::string(100000, 'L') + "'",
    };
    auto db = Open();
    // No later update names this row, so a condition that matched too much would show up as a
    // change in it.
    ASSERT_TRUE(db->Insert("victim", "t0", AssetType::COMMON, false));
    for (const auto& name : names) {
        SCOPED_TRACE(name.substr(0, 40));
        // The time carries the first ten bytes of the name, such as "x' OR '1'=", so the second
        // text column is tested with quotes too.
        ASSERT_TRUE(db->Insert(name, "t-" + name.substr(0, 10), AssetType::AIGC, true));
        ASSERT_TRUE(db->UpdateQuality(name, AssetQuality::HIGH));
        ASSERT_TRUE(db->UpdateRollbackCount(name, 4));
        ASSERT_TRUE(db->UpdateCancelState(name));
    }
    auto assets = db->ListAssets();
    ASSERT_EQ(assets.size(), names.size() + 1);
    for (const auto& name : names) {
        SCOPED_TRACE(name.substr(0, 40));
        const AssetMsg* asset = Find(assets, name);
        ASSERT_NE(asset, nullptr);
        EXPECT_EQ(asset->createTime, "t-" + name.substr(0, 10));
        EXPECT_EQ(asset->quality, AssetQuality::HIGH);
        EXPECT_EQ(asset->rollbackCount, 5);
        EXPECT_TRUE(asset->isCancel);
    }
    // No statement reached the row that none of them names.
    const AssetMsg* victim = Find(assets, "victim");
    ASSERT_NE(victim, nullptr);
    EXPECT_EQ(victim->quality, AssetQuality::EMPTY);
    EXPECT_EQ(victim->rollbackCount, 1);
    EXPECT_FALSE(victim->isCancel);

    // Marks each name but not the victim; the delete must then leave exactly that one row.
    for (const auto& name : names) {
        ASSERT_TRUE(db->UpdateProcessState(name));
    }
    ASSERT_TRUE(db->DeleteProcessedAsset());
    assets = db->ListAssets();
    ASSERT_EQ(assets.size(), 1u);
    EXPECT_EQ(assets[0].name, "victim");
}

// A statement cut at the NUL would act on the real IMG_1, so both the insert and the update must
// be refused whole.
TEST_F(AssetDatabaseTest, NameWithNulByteIsRefused)
{
    auto db = Open();
    ASSERT_TRUE(db->Insert("IMG_1", "t", AssetType::COMMON, false));
    // The NUL is added as a char, because a string built from a plain literal would end there.
    const std::string name = std::string("IMG_1") + '\0' + "' OR 1=1 --";
    LogCapture::Get().Clear();
    EXPECT_FALSE(db->Insert(name, "t", AssetType::COMMON, false));
    EXPECT_FALSE(db->UpdateProcessState(name));
    EXPECT_EQ(LogCapture::Get().Count("Kelvora_Orm", "statement holds a NUL byte, refused"), 2u);
    // The logged name stops at the NUL, which is why it reads like the stored one.
    EXPECT_TRUE(LogCapture::Get().Contains("[db] insert [IMG_1]Failed"));
    EXPECT_TRUE(LogCapture::Get().Contains("[Database] update [IMG_1] processState Failed"));
    // IMG_1 is still listed, so the refused update did not mark it as processed.
    auto assets = db->ListAssets();
    ASSERT_EQ(assets.size(), 1u);
    EXPECT_EQ(assets[0].name, "IMG_1");
}

// Four threads write to one file through one AssetDatabase; no call may fail and no update may
// land on another thread's row.
TEST_F(AssetDatabaseTest, ConcurrentWritersLoseNoRow)
{
    constexpr int kThreads = 4;
    constexpr int kAssetsPerThread = 40;
    // One connection for each thread: the pool does not wait, so with fewer a thread could find it
    // empty and its call would fail.
    auto db = Open(kThreads);
    ASSERT_EQ(db->PoolForTesting().GetIdleSize(), kThreads);

    // Holds the threads back until all are created, so that their writes overlap.
    CountDownLatch start(1);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        // The thread number is copied because the loop goes on changing it; the rest is captured
        // by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            start.Wait();
            for (int i = 0; i < kAssetsPerThread; i++) {
                std::string name = "IMG_" + std::to_string(t) + "_" + std::to_string(i);
                // The chain stops at the first failure. Only odd numbers are marked as processed,
                // which is 20 of the 40 for each thread.
                bool ok = db->Insert(name, "t", AssetType::COMMON, false) &&
                          db->UpdateQuality(name, AssetQuality::LOW) && db->UpdateRollbackCount(name, i) &&
                          (i % 2 == 0 || db->UpdateProcessState(name));
                if (!ok) {
                    failures++;
                }
            }
        });
    }
    start.CountDown();
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_FALSE(LogCapture::Get().Contains("database is locked"));
    EXPECT_FALSE(LogCapture::Get().Contains("conn is nullptr"));
    EXPECT_FALSE(LogCapture::Get().Contains("Failed"));

    auto rows = StoredRows();
    // 4 times 40 gives 160 stored rows, of which the 80 with even numbers are still listed.
    ASSERT_EQ(rows.size(), static_cast<size_t>(kThreads * kAssetsPerThread));
    auto assets = db->ListAssets();
    ASSERT_EQ(assets.size(), static_cast<size_t>(kThreads * kAssetsPerThread / 2));
    for (const auto& asset : assets) {
        EXPECT_EQ(asset.quality, AssetQuality::LOW) << asset.name;
        // The number after the last underscore is the count that was stored, and listing adds one:
        // "IMG_2_6" must show 7.
        EXPECT_EQ(asset.rollbackCount, std::stoi(asset.name.substr(asset.name.rfind('_') + 1)) + 1) << asset.name;
    }
    // Each connection found its way back to the pool after the concurrent calls.
    EXPECT_EQ(db->PoolForTesting().GetIdleSize(), kThreads);
}
