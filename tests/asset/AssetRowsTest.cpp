// The asset manager's rows when the database cannot be written: a refused statement, I/O errors of
// the database directory for a while (the fault-injection layer is linked into this binary), and
// another connection holding the database's lock at start-up. Real SQLite files in a temporary root.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "asset/AssetMgr.h"
#include "asset/QuickEscapeQueue.h"
#include "common/FsRoot.h"
#include "faultfs/FaultFs.h"
#include "support/LogCapture.h"
#include "support/TempRoot.h"

using namespace KelvoraNative;
using kelvora_test::LogCapture;
namespace faultfs = kelvora_test::faultfs;
namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds kBound{60};

AssetMsg Make(const std::string& name)
{
    AssetMsg msg;
    msg.name = name;
    msg.createTime = "20260101_" + name;
    msg.type = AssetType::COMMON;
    return msg;
}

// A second connection to the asset table, as another process would open it.
class SideConnection {
public:
    explicit SideConnection(const std::string& path)
    {
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) {
            ADD_FAILURE() << "cannot open " << path << ": " << sqlite3_errmsg(db_);
        }
    }
    ~SideConnection() { Close(); }
    void Close()
    {
        sqlite3_close(db_);
        db_ = nullptr;
    }
    SideConnection(const SideConnection&) = delete;
    SideConnection& operator=(const SideConnection&) = delete;

    void Exec(const std::string& sql)
    {
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << sql << ": " << error;
        sqlite3_free(error);
    }
    // The is_processed value of each row of `name` (several rows would show as several values).
    std::vector<int> ProcessedMarks(const std::string& name)
    {
        std::vector<int> marks;
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db_, "select is_processed from asset_release_table_v1 where name = ?", -1, &stmt, nullptr);
        sqlite3_bind_text(stmt, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            marks.push_back(sqlite3_column_int(stmt, 0));
        }
        sqlite3_finalize(stmt);
        return marks;
    }

private:
    sqlite3* db_ = nullptr;
};

class AssetRowsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kelvora_test::TempRoot::MakeDeviceParents();
        fs::create_directories(PhotoDir());
        LogCapture::Get().Clear();
    }
    void TearDown() override
    {
        faultfs::Clear();
        mgr_.reset();
    }

    AssetMgr& Create()
    {
        mgr_.reset();
        Json suffix;
        suffix["common"]["single"] = Json();
        mgr_ = std::make_unique<AssetMgr>(suffix, std::vector<std::string>{"common"});
        mgr_->RegisterQueue(QueueType::QUICK, std::make_shared<QuickEscapeQueue<AssetMsg>>("quick"));
        mgr_->RegisterQueue(QueueType::DEFERRED, std::make_shared<DeferredQueue<AssetMsg>>("common"));
        return *mgr_;
    }
    static std::string DatabasePath() { return HostDataDir() + "/media_asset.db"; }
    // The unprocessed rows by name, read through a second database object on the same file.
    static std::vector<AssetMsg> Rows()
    {
        std::vector<AssetMsg> rows = AssetDatabase(DatabasePath(), 1).ListAssets();
        std::sort(rows.begin(), rows.end(), [](const AssetMsg& a, const AssetMsg& b) { return a.name < b.name; });
        return rows;
    }
    static std::vector<std::string> Names(const std::vector<AssetMsg>& rows)
    {
        std::vector<std::string> names;
        for (const AssetMsg& row : rows) {
            names.push_back(row.name);
        }
        return names;
    }

    kelvora_test::TempRoot root_{"kelvora-rows"};
    std::unique_ptr<AssetMgr> mgr_;
};

// A refused insert keeps the photo's later writes behind it: once the table takes inserts again the
// row is written first and the later writes follow in order. A processed mark that landed before its
// insert would leave the row unprocessed.
TEST_F(AssetRowsTest, RefusedInsertsLandLaterWithTheWritesMadeMeanwhileInOrder)
{
    AssetMgr& mgr = Create();
    SideConnection side(DatabasePath());
    side.Exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON asset_release_table_v1 BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
    mgr.Enqueue(QueueType::DEFERRED, Make("IMG_1"), true);
    mgr.Enqueue(QueueType::DEFERRED, Make("IMG_2"), true);
    mgr.Update("IMG_1", AssetQuality::LOW);
    mgr.UpdateDBRollbackCount("IMG_1");
    mgr.Update("IMG_2", AssetQuality::LOW);
    mgr.UpdateDBProcessState("IMG_2");
    EXPECT_TRUE(LogCapture::Get().Contains("[Database] Insert of [IMG_1] failed in " + DatabasePath() + ": disk full"));
    EXPECT_TRUE(LogCapture::Get().Contains("insert of [IMG_2] not written, kept in memory and tried again"));
    EXPECT_TRUE(mgr.IsAssetExist("IMG_1")) << "the photo stays queued while its row waits";
    EXPECT_TRUE(Rows().empty());

    side.Exec("DROP TRIGGER refuse;");
    ASSERT_TRUE(mgr.WaitForRowsForTesting(kBound));
    const std::vector<AssetMsg> rows = Rows();
    ASSERT_EQ(Names(rows), std::vector<std::string>{"IMG_1"}) << "IMG_2 is marked processed";
    EXPECT_EQ(rows[0].quality, AssetQuality::LOW);
    EXPECT_EQ(rows[0].rollbackCount, 2);  // one stored rollback plus one
    EXPECT_EQ(side.ProcessedMarks("IMG_2"), std::vector<int>{1});
    EXPECT_TRUE(LogCapture::Get().Contains("processed mark of [IMG_2] written at try"));
}

// Processed marks that failed while the photos were published land before the next start, which
// then has nothing to publish again: each photo is published once.
TEST_F(AssetRowsTest, FailedProcessedMarksLandBeforeTheNextStartPublishesAgain)
{
    const std::vector<std::string> names = {"IMG_1", "IMG_2", "IMG_3"};
    {
        AssetMgr& mgr = Create();
        for (const std::string& name : names) {
            mgr.Enqueue(QueueType::DEFERRED, Make(name), true);
            mgr.Update(name, AssetQuality::LOW);
        }
        SideConnection side(DatabasePath());
        side.Exec(
            "CREATE TRIGGER refuse BEFORE UPDATE OF is_processed ON asset_release_table_v1 "
            "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END;");
        for (const std::string& name : names) {
            mgr.UpdateDBProcessState(name);
        }
        mgr.DeleteDBAsset();  // the end of the round: the marks are still refused
        EXPECT_TRUE(LogCapture::Get().Contains("abnormal assets kept") ||
                    LogCapture::Get().Contains("statement left for later"));
        ASSERT_EQ(Rows().size(), names.size());
        side.Exec("DROP TRIGGER refuse;");
        // The library goes before the next retry is due; its end tries the marks once more.
        mgr_.reset();
    }
    AssetMgr& next = Create();
    std::vector<QueueState> reported;
    next.Rebuild([&](QueueState state) { reported.push_back(state); });
    EXPECT_TRUE(reported.empty()) << "a published photo would be published again";
    EXPECT_TRUE(Rows().empty());
}

// The database directory fails every write for a while (EIO): the rows written meanwhile wait in
// memory and land once the directory works again.
TEST_F(AssetRowsTest, WritesOfAnIoErrorWindowLandOnceTheDirectoryWorksAgain)
{
    AssetMgr& mgr = Create();
    mgr.Enqueue(QueueType::DEFERRED, Make("IMG_0"), true);
    {
        faultfs::ScopedFailure failing(HostDataDir(), faultfs::kCreate | faultfs::kWrite | faultfs::kSync, EIO);
        mgr.Enqueue(QueueType::DEFERRED, Make("IMG_1"), true);
        mgr.Update("IMG_1", AssetQuality::LOW);
        mgr.Update("IMG_0", AssetQuality::LOW);
        mgr.Enqueue(QueueType::DEFERRED, Make("IMG_2"), true);
        EXPECT_GT(faultfs::Failed(), 0u);
        EXPECT_TRUE(LogCapture::Get().Contains("insert of [IMG_1] not written, kept in memory and tried again"));
        EXPECT_TRUE(LogCapture::Get().Contains("failed in " + DatabasePath() + ": disk I/O error"))
            << "SQLite's reason is logged";
    }
    ASSERT_TRUE(mgr.WaitForRowsForTesting(kBound));
    const std::vector<AssetMsg> rows = Rows();
    ASSERT_EQ(Names(rows), (std::vector<std::string>{"IMG_0", "IMG_1", "IMG_2"}));
    EXPECT_EQ(rows[0].quality, AssetQuality::LOW);
    EXPECT_EQ(rows[1].quality, AssetQuality::LOW);
    EXPECT_EQ(rows[2].quality, AssetQuality::EMPTY);
}

// Another process holds the database's lock while the library starts: the open gives up after its
// bound, the photos registered meanwhile wait in memory, and the database is opened again later,
// once the lock is gone, without a new start.
TEST_F(AssetRowsTest, DatabaseLockedAtStartUpIsOpenedLaterAndTheWaitingRowsLand)
{
    fs::create_directories(HostDataDir());
    SideConnection holder(DatabasePath());
    holder.Exec("BEGIN EXCLUSIVE;");
    AssetMgr& mgr = Create();
    EXPECT_TRUE(LogCapture::Get().Contains("database is locked"));
    mgr.Enqueue(QueueType::DEFERRED, Make("IMG_1"), true);
    mgr.Update("IMG_1", AssetQuality::LOW);
    mgr.Enqueue(QueueType::DEFERRED, Make("IMG_2"), true);
    EXPECT_TRUE(LogCapture::Get().Contains("insert of [IMG_2] not written, kept in memory and tried again"));
    EXPECT_FALSE(mgr.WaitForRowsForTesting(std::chrono::milliseconds(0)));

    holder.Exec("COMMIT;");
    ASSERT_TRUE(mgr.WaitForRowsForTesting(kBound));
    const std::vector<AssetMsg> rows = Rows();
    ASSERT_EQ(Names(rows), (std::vector<std::string>{"IMG_1", "IMG_2"}));
    EXPECT_EQ(rows[0].quality, AssetQuality::LOW);
}

// Another connection takes the lock while photos come and go: the registration, its picture's
// report and a deletion all answer while the lock is still held, one line names the episode, and
// once the lock is released the writes made meanwhile land, in order.
TEST_F(AssetRowsTest, ALockTakenAfterStartUpHoldsNoCallerAndTheKeptWritesLandInOrder)
{
    AssetMgr& mgr = Create();
    mgr.Enqueue(QueueType::DEFERRED, Make("IMG_1"), true);
    ASSERT_TRUE(mgr.WaitForRowsForTesting(kBound));
    SideConnection holder(DatabasePath());
    holder.Exec("BEGIN IMMEDIATE;");
    LogCapture::Get().Clear();

    std::mutex mutex;
    std::condition_variable changed;
    bool answered = false;
    std::thread caller([&] {
        mgr.Enqueue(QueueType::DEFERRED, Make("IMG_2"), true);
        mgr.Update("IMG_2", AssetQuality::LOW);
        EXPECT_NE(mgr.CancalProcess("IMG_1"), CancelProcessResult::FAILED);
        EXPECT_TRUE(mgr.CancelMarkWaits("IMG_1"));
        std::lock_guard<std::mutex> lock(mutex);
        answered = true;
        changed.notify_all();
    });
    bool inTime = false;
    {
        std::unique_lock<std::mutex> lock(mutex);
        inTime = changed.wait_for(lock, kBound, [&] { return answered; });
    }
    EXPECT_FALSE(mgr.WaitForRowsForTesting(std::chrono::milliseconds(0)));
    holder.Exec("COMMIT;");  // released only now: the calls above answered while it was held
    caller.join();
    ASSERT_TRUE(inTime) << "the calls waited for the lock's release";
    EXPECT_EQ(LogCapture::Get().Count("Kelvora_AssetMgr", "is locked by another connection"), 1u);
    EXPECT_TRUE(LogCapture::Get().Contains("database is locked (code 5, extended 5)"));

    ASSERT_TRUE(mgr.WaitForRowsForTesting(kBound));
    EXPECT_FALSE(mgr.CancelMarkWaits("IMG_1"));
    EXPECT_EQ(LogCapture::Get().Count("Kelvora_AssetMgr", "writable again after"), 1u);
    const std::vector<AssetMsg> rows = Rows();
    ASSERT_EQ(Names(rows), (std::vector<std::string>{"IMG_1", "IMG_2"}));
    EXPECT_TRUE(rows[0].isCancel);
    EXPECT_EQ(rows[1].quality, AssetQuality::LOW);
}

// The states a rebuild reports, from whichever thread it runs on.
class RebuildReports {
public:
    std::function<void(QueueState)> Callback()
    {
        return [this](QueueState state) {
            std::lock_guard<std::mutex> lock(mutex_);
            states_.push_back(state);
            changed_.notify_all();
        };
    }
    bool WaitForDone()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kBound, [this] {
            return std::find(states_.begin(), states_.end(), QueueState::REBUILD_DONE) != states_.end();
        });
    }
    std::vector<QueueState> States()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return states_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<QueueState> states_;
};

// The rows of an earlier run cannot be read at start-up (another process holds the database): the
// rebuild waits and runs once the database opens, instead of leaving those photos to the next start.
// A photo of those rows that the user deletes meanwhile is cancelled once the rebuild has queued it
// (never processed or published), and until then the deletion is not said to be durable.
TEST_F(AssetRowsTest, RebuildThatFoundTheDatabaseLockedRunsOnceItOpensWithTheDeletionsMadeMeanwhile)
{
    {
        AssetMgr& first = Create();
        first.Enqueue(QueueType::DEFERRED, Make("IMG_OLD"), true);
        first.Update("IMG_OLD", AssetQuality::LOW);
        first.Enqueue(QueueType::DEFERRED, Make("IMG_GONE"), true);
        first.Update("IMG_GONE", AssetQuality::LOW);
        mgr_.reset();
    }
    SideConnection holder(DatabasePath());
    holder.Exec("PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; COMMIT;");  // held until closed
    AssetMgr& mgr = Create();
    RebuildReports reports;
    mgr.Rebuild(reports.Callback());
    EXPECT_TRUE(reports.States().empty());
    EXPECT_FALSE(mgr.IsAssetExist("IMG_OLD"));
    EXPECT_TRUE(LogCapture::Get().Contains("the rebuild waits until it opens"));
    EXPECT_EQ(mgr.CancalProcess("IMG_GONE"), CancelProcessResult::INVALID);
    EXPECT_TRUE(mgr.CancelMarkWaits("IMG_GONE"));

    holder.Close();
    ASSERT_TRUE(reports.WaitForDone());
    EXPECT_EQ(reports.States(), (std::vector<QueueState>{QueueState::REBUILD_DOING, QueueState::ADD_QUEUE_TASK,
                                                         QueueState::ADD_QUEUE_TASK, QueueState::REBUILD_DONE}));
    ASSERT_TRUE(mgr.IsAssetExist("IMG_OLD"));
    EXPECT_EQ(mgr.Retrieval(QueueType::DEFERRED, "IMG_OLD")->quality, AssetQuality::LOW);
    ASSERT_TRUE(mgr.IsAssetExist("IMG_GONE"));
    EXPECT_TRUE(mgr.Retrieval(QueueType::DEFERRED, "IMG_GONE")->isCancel);
    EXPECT_FALSE(mgr.Retrieval(QueueType::DEFERRED, "IMG_OLD")->isCancel);
    ASSERT_TRUE(mgr.WaitForRowsForTesting(kBound));
    EXPECT_FALSE(mgr.CancelMarkWaits("IMG_GONE"));
    const std::vector<AssetMsg> rows = Rows();
    ASSERT_EQ(Names(rows), (std::vector<std::string>{"IMG_GONE", "IMG_OLD"}));
    EXPECT_TRUE(rows[0].isCancel);
}

// The lock another process holds at start-up stays for a while: the open is tried again about once a
// second (a failing file's growing schedule would leave the table unread for up to 30 s after the
// release), and the rebuild that waited says that it ran although the table held no photo, so that
// a session waiting for it learns that nothing is left unread.
TEST_F(AssetRowsTest, DatabaseLockedAtStartUpIsOpenedAgainAboutOnceASecondAndTheRebuildReportsItsRun)
{
    Create();
    mgr_.reset();
    SideConnection holder(DatabasePath());
    holder.Exec("PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; COMMIT;");  // held until closed
    LogCapture::Get().Clear();
    AssetMgr& mgr = Create();
    RebuildReports reports;
    mgr.Rebuild(reports.Callback());
    EXPECT_TRUE(mgr.RebuildWaits());
    // 200, 400 and 800 ms; then 1000 ms where the doubling would wait 1600 ms.
    ASSERT_TRUE(LogCapture::Get().WaitFor("not open, next try in", 4, kBound));
    std::vector<std::string> delays;
    for (const kelvora_test::LogLine& line : LogCapture::Get().Lines()) {
        const size_t at = line.text.find("not open, next try in ");
        if (at != std::string::npos) {
            delays.push_back(line.text.substr(at + 22));
        }
    }
    ASSERT_GE(delays.size(), 4u);
    EXPECT_EQ(delays[3], "1000 ms");
    EXPECT_TRUE(reports.States().empty());

    holder.Close();
    ASSERT_TRUE(reports.WaitForDone());
    EXPECT_EQ(reports.States(), (std::vector<QueueState>{QueueState::REBUILD_DOING, QueueState::REBUILD_DONE}));
    EXPECT_FALSE(mgr.RebuildWaits());
}

// Refused rows are tried again with a delay that doubles each time; the library goes while a retry
// is due later: it neither crashes nor waits for the retry, and says which photos the table lacks.
TEST_F(AssetRowsTest, DestroyedWithWritesWaitingNamesThePhotosTheTableLacks)
{
    AssetMgr& mgr = Create();
    SideConnection side(DatabasePath());
    side.Exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON asset_release_table_v1 BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
    for (int i = 0; i < 5; ++i) {
        mgr.Enqueue(QueueType::DEFERRED, Make("IMG_" + std::to_string(i)), true);
    }
    for (const char* delay : {"next try in 200 ms", "next try in 400 ms", "next try in 800 ms"}) {
        EXPECT_TRUE(LogCapture::Get().WaitFor(delay, 1, kBound)) << delay;
    }
    mgr_.reset();
    EXPECT_TRUE(LogCapture::Get().Contains("insert of [IMG_4] never written ("));
}

}  // namespace
