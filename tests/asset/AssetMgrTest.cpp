#include "asset/AssetMgr.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "asset/CommonUtils.h"
#include "asset/QuickEscapeQueue.h"
#include "asset/orm/Connection.h"
#include "common/FsRoot.h"
#include "support/LogCapture.h"
#include "support/TempRoot.h"

using namespace KelvoraNative;
using kelvora_test::LogCapture;
namespace fs = std::filesystem;

namespace {

// Sets only what registration needs; quality, stage and the rollback count keep the defaults of
// AssetMsg. Of two assets the one with the higher createTime counts as the newer, which is why the
// tests pass "1", "2" and so on.
AssetMsg Make(const std::string& name, const std::string& createTime, AssetType type = AssetType::COMMON,
              bool isDouble = false)
{
    AssetMsg msg;
    msg.name = name;
    msg.createTime = createTime;
    msg.type = type;
    msg.isDoublePublish = isDouble;
    return msg;
}

// common: single processed "" (original null), double "_ORIG" / "_ENHANCE001"; aigc: single null.
Json SuffixSection()
{
    Json suffix;
    // A null leaf and an empty text both add nothing to the name: the path test expects IMG_1.jpg
    // for the single original (null) as well as for the single processed picture ("").
    suffix["common"]["single"]["original"] = Json();
    suffix["common"]["single"]["processed"] = "";
    suffix["common"]["double"]["original"] = "_ORIG";
    suffix["common"]["double"]["processed"] = "_ENHANCE001";
    suffix["aigc"]["single"] = Json();
    return suffix;
}

// A fresh filesystem root holding the parents of the library's directories (the library creates
// only the last level of each).
class AssetMgrTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        temp_ = std::make_unique<kelvora_test::TempRoot>("kelvora-assetmgr");
        root_ = temp_->Path().string();
        kelvora_test::TempRoot::MakeDeviceParents();
        fs::create_directories(PhotoDir());
        // The capture is one object for the whole test process, so lines of an earlier test would
        // otherwise be counted in this one.
        LogCapture::Get().Clear();
    }
    void TearDown() override
    {
        // The manager goes first, so that it is destroyed while the directories and the database
        // file it works on still exist.
        mgr_.reset();
        temp_.reset();
    }

    AssetMgr& Create(const Json& suffix = SuffixSection())
    {
        // The new manager is fully constructed before the assignment destroys the previous one,
        // and references from an earlier Create dangle afterwards. A test that must have the old
        // manager gone first, for example before it removes directories, resets mgr_ itself.
        mgr_ = std::make_unique<AssetMgr>(suffix, std::vector<std::string>{"common", "aigc"});
        mgr_->RegisterQueue(QueueType::QUICK, std::make_shared<QuickEscapeQueue<AssetMsg>>("quick"));
        mgr_->RegisterQueue(QueueType::DEFERRED, std::make_shared<DeferredQueue<AssetMsg>>("common"));
        mgr_->RegisterQueue(QueueType::DEFERRED, std::make_shared<DeferredQueue<AssetMsg>>("aigc"));
        return *mgr_;
    }
    std::string DatabasePath() const { return HostDataDir() + "/media_asset.db"; }
    // The unprocessed rows, read through a second database object on the same file.
    std::vector<AssetMsg> Rows() const { return AssetDatabase(DatabasePath(), 1).ListAssets(); }
    // Makes every insert into the asset table fail, for every connection.
    void RefuseInserts() const
    {
        qv::orm::Connection conn;
        // A failing ASSERT returns from this helper only; the calling test goes on.
        ASSERT_TRUE(conn.connect(DatabasePath(), 1));
        // The trigger is stored in the schema, so it outlives this connection and also meets the
        // ones the manager opens when it reconnects. It fires on INSERT alone: UPDATE statements
        // keep working, and the tests rely on that.
        ASSERT_TRUE(
            conn.execute("CREATE TRIGGER refuse BEFORE INSERT ON asset_release_table_v1 "
                         "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    }
    // Every file below the root, relative to it.
    std::vector<std::string> Files() const
    {
        std::vector<std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(root_)) {
            // Directories are skipped, so the parents made in SetUp do not show up in the result.
            if (entry.is_regular_file()) {
                files.push_back(fs::relative(entry.path(), root_).string());
            }
        }
        return files;
    }

    std::unique_ptr<kelvora_test::TempRoot> temp_;
    std::string root_;
    // Declared after temp_, so the manager is destroyed before the root even when the members are
    // torn down by the destructor.
    std::unique_ptr<AssetMgr> mgr_;
};

TEST_F(AssetMgrTest, EnqueueInsertsARowAndWaitsForAssemble)
{
    AssetMgr& mgr = Create();
    // The last argument asks for a row in the table; with false the asset lives in its queue only.
    mgr.Enqueue(QueueType::DEFERRED, Make("IMG_1", "20240101"), true);
    const std::vector<AssetMsg> rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, "IMG_1");
    EXPECT_EQ(rows[0].type, AssetType::COMMON);
    EXPECT_EQ(rows[0].quality, AssetQuality::EMPTY);
    EXPECT_TRUE(mgr.IsAssetExist("IMG_1"));
    EXPECT_EQ(mgr.GetAssetType("IMG_1"), AssetType::COMMON);
    EXPECT_EQ(mgr.Retrieval(QueueType::DEFERRED, "IMG_1")->name, "IMG_1");
    EXPECT_EQ(mgr.Retrieval(QueueType::QUICK, "IMG_1"), nullptr);

    mgr.Update("IMG_1", AssetQuality::LOW);
    // The picture alone does not make a newly registered asset drawable. It also has to be taken
    // in by Assemble, after which it is both listed and handed out.
    EXPECT_EQ(mgr.Dequeue(QueueType::DEFERRED), nullptr);
    mgr.Assemble();
    EXPECT_EQ(mgr.GetAssetCollection(), std::vector<std::string>{"IMG_1"});
    EXPECT_EQ(mgr.Dequeue(QueueType::DEFERRED)->name, "IMG_1");
}

TEST_F(AssetMgrTest, IllegalQueueTypeStillInsertsTheRow)
{
    AssetMgr& mgr = Create();
    // The value 7 lies outside QueueType. Writing the row does not depend on finding a queue, so
    // the table ends up with one row for an asset that no queue knows.
    mgr.Enqueue(static_cast<QueueType>(7), Make("IMG_1", "1"), true);
    EXPECT_EQ(Rows().size(), 1u);
    EXPECT_TRUE(LogCapture::Get().Contains("[AssetMgr] enqueue failed, queueType illegal"));
    EXPECT_FALSE(mgr.IsAssetExist("IMG_1"));
    EXPECT_EQ(mgr.Dequeue(static_cast<QueueType>(7)), nullptr);
    EXPECT_TRUE(LogCapture::Get().Contains("[AssetMgr] Dequeue failed, Dequeue(QueueType) is only allow"));
}

TEST_F(AssetMgrTest, QuickRecordsReachTheListenerAndNotTheTable)
{
    // Built by hand and not with Create, because the listener has to sit on the quick queue that
    // the manager really uses, and Create registers one of its own that the test could not reach.
    mgr_ = std::make_unique<AssetMgr>(SuffixSection(), std::vector<std::string>{"common"});
    auto quick = std::make_shared<QuickEscapeQueue<AssetMsg>>("quick");
    std::vector<std::string> published;
    quick->RegisterListener([&](AssetMsg msg) { published.push_back(msg.name); });
    mgr_->RegisterQueue(QueueType::QUICK, quick);
    mgr_->Enqueue(QueueType::QUICK, Make("IMG_1", "1"), false);
    // The listener has run by the time Enqueue returns, so the plain vector needs no lock. Nothing
    // is left to draw afterwards, and no row was written.
    EXPECT_EQ(published, std::vector<std::string>{"IMG_1"});
    EXPECT_EQ(mgr_->Dequeue(QueueType::QUICK), nullptr);
    EXPECT_TRUE(Rows().empty());
}

TEST_F(AssetMgrTest, HostileNamesAreRefused)
{
    AssetMgr& mgr = Create();
    // Covers the empty name, the two directory entries, a separator, a climb out of the directory
    // and an embedded NUL. The explicit length of 3 is needed for the last one: without it the
    // string would end after "a" and be a valid name.
    const std::vector<std::string> names = {"", ".", "..", "a/b", "../../etc/x", std::string("a\0b", 3)};
    for (const std::string& name : names) {
        // The byte count tells the names apart in a failure message, since c_str() prints the one
        // with the NUL as a plain "a".
        SCOPED_TRACE("name of " + std::to_string(name.size()) + " bytes: " + name.c_str());
        LogCapture::Get().Clear();
        mgr.Enqueue(QueueType::DEFERRED, Make(name, "1"), true);
        EXPECT_EQ(LogCapture::Get().Count("enqueue refused, asset name ["), 1u);
        EXPECT_FALSE(mgr.IsAssetExist(name));

        // The outputs start with text and the flag with true, so the checks below prove that a
        // refused name clears them. Had they started empty, a call that left them untouched would
        // pass too.
        std::string first = "keep";
        std::string second = "keep";
        bool isDouble = true;
        mgr.GenerateAssetPath(name, first, second, isDouble);
        EXPECT_EQ(first + second, "");
        EXPECT_FALSE(isDouble);
        mgr.GenerateAssetPath(name, first);
        EXPECT_EQ(first, "");
        mgr.GenerateAssetPath(name, first, second);
        EXPECT_EQ(first + second, "");
        EXPECT_EQ(mgr.GetAssetPath(name), "");
        EXPECT_EQ(mgr.GetAssetPath(name, PublishState::PROCESSED), "");
        // Six is one line for the Enqueue plus one for each of the five path calls above;
        // IsAssetExist adds none.
        EXPECT_EQ(LogCapture::Get().Count("not a plain file name"), 6u);
    }
    EXPECT_TRUE(Rows().empty());
    // The database with its write-ahead log and shared-memory index, and nothing else.
    EXPECT_EQ(Files(), (std::vector<std::string>{"data/data/com.lumvex.systemserver/camera/media_asset.db",
                                                 "data/data/com.lumvex.systemserver/camera/media_asset.db-shm",
                                                 "data/data/com.lumvex.systemserver/camera/media_asset.db-wal"}));

    // Names that only look odd are plain file names.
    for (const std::string name : {".hidden", "..x", "IMG 1", "a'b"}) {
        // Only the whole names "." and ".." are directory entries. A leading dot, two dots
        // followed by a letter, a space or a quote are legal inside one path component and must
        // not be refused.
        EXPECT_TRUE(IsSafeAssetName(name)) << name;
    }
}

TEST_F(AssetMgrTest, QualityUpdatesFollowTheTableAndAreWrittenThrough)
{
    struct Case {
        std::vector<AssetQuality> updates;
        AssetQuality stored;
    };
    // Once HIGH or ERROR is stored, a later LOW changes nothing, and an ERROR that follows LOW is
    // ignored as well. HIGH_WITHOUT_ESCAPE is never what ends up stored: it is kept as HIGH,
    // whether it arrives before or after LOW.
    const std::vector<Case> cases = {
        {{AssetQuality::LOW}, AssetQuality::LOW},
        {{AssetQuality::LOW, AssetQuality::HIGH_WITHOUT_ESCAPE}, AssetQuality::HIGH},
        {{AssetQuality::HIGH_WITHOUT_ESCAPE, AssetQuality::LOW}, AssetQuality::HIGH},
        {{AssetQuality::LOW, AssetQuality::ERROR}, AssetQuality::LOW},
        {{AssetQuality::ERROR, AssetQuality::LOW}, AssetQuality::ERROR},
        {{AssetQuality::HIGH, AssetQuality::LOW}, AssetQuality::HIGH},
    };
    AssetMgr& mgr = Create();
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string name = "IMG_" + std::to_string(i);
        mgr.Enqueue(QueueType::DEFERRED, Make(name, std::to_string(i), AssetType::AIGC), true);
        for (AssetQuality quality : cases[i].updates) {
            mgr.Update(name, quality);
        }
    }
    const std::vector<AssetMsg> rows = Rows();
    ASSERT_EQ(rows.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string name = "IMG_" + std::to_string(i);
        SCOPED_TRACE(name);
        EXPECT_EQ(mgr.Retrieval(QueueType::DEFERRED, name)->quality, cases[i].stored);
        // The rows are expected in the order of registration, with the index as creation time, so
        // rows[i] belongs to cases[i]. Comparing both the record and the row shows that an ignored
        // update was not written to the table either.
        EXPECT_EQ(rows[i].quality, cases[i].stored);
    }
    mgr.Update("nobody", AssetQuality::LOW);
    EXPECT_TRUE(LogCapture::Get().Contains("Asset [nobody] not in vector"));
}

TEST_F(AssetMgrTest, StageRollbackCancelAndProcessedStateReachTheRecordAndTheTable)
{
    AssetMgr& mgr = Create();
    mgr.Enqueue(QueueType::DEFERRED, Make("IMG_1", "1"), true);
    mgr.Enqueue(QueueType::DEFERRED, Make("IMG_2", "2"), true);
    mgr.Update("IMG_1", AssetStage::PROCESS);
    mgr.UpdateDBRollbackCount("IMG_1");
    mgr.UpdateDBRollbackCount("IMG_1");
    // A cancel that arrives during processing still sets the flag on the record and in the row;
    // the return value tells the caller that work on the asset is under way. An unknown name gives
    // INVALID and a log line.
    EXPECT_EQ(mgr.CancalProcess("IMG_1"), CancelProcessResult::PROCESSING);
    EXPECT_EQ(mgr.CancalProcess("nobody"), CancelProcessResult::INVALID);
    EXPECT_TRUE(LogCapture::Get().Contains("[AssetMgr] Asset nobody not in deferred queue"));

    const AssetMsg* record = mgr.Retrieval(QueueType::DEFERRED, "IMG_1");
    EXPECT_EQ(record->stage, AssetStage::PROCESS);
    EXPECT_EQ(record->rollbackCount, 2);
    EXPECT_TRUE(record->isCancel);
    std::vector<AssetMsg> rows = Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].rollbackCount, 3);  // the stored count plus one
    EXPECT_TRUE(rows[0].isCancel);

    mgr.UpdateDBProcessState("IMG_1");
    // Marking IMG_1 processed only hides its row from this listing. The row stays in the table
    // until DeleteDBAsset removes it.
    rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, "IMG_2");
    mgr.DeleteDBAsset();  // the processed row; IMG_2, registered and not finished, keeps its row
    rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, "IMG_2");
    // IMG_2 never received a picture, so its row counts as abnormal, but it was protected as long
    // as a registered asset was unfinished. With both stages at DESTROY nothing holds the deletion
    // back any longer.
    mgr.Update("IMG_1", AssetStage::DESTROY);
    mgr.Update("IMG_2", AssetStage::DESTROY);
    mgr.DeleteDBAsset();  // both finished: now the abnormal (still empty) one
    EXPECT_TRUE(Rows().empty());
}

// A deletion is never forgotten, and never marks a photo whose picture is on its way to the host:
// a photo known only as its row (kept for a later start, read back before this start's rebuild)
// is marked in the row and comes back cancelled; an escaping one is answered FAILED, row untouched.
TEST_F(AssetMgrTest, DeletionMarksARowWithoutARecordAndNeverAPhotoBeingPublished)
{
    fs::create_directories(HostDataDir());
    {
        AssetDatabase seed(DatabasePath(), 1);
        ASSERT_TRUE(seed.Insert("IMG_1", "1", AssetType::COMMON, false));
        ASSERT_TRUE(seed.UpdateQuality("IMG_1", AssetQuality::HIGH_WITHOUT_ESCAPE));
    }
    AssetMgr& mgr = Create();
    EXPECT_EQ(mgr.CancalProcess("IMG_1"), CancelProcessResult::INVALID);
    mgr.Enqueue(QueueType::DEFERRED, Make("IMG_2", "2"), true);
    mgr.Update("IMG_2", AssetQuality::LOW);
    mgr.Update("IMG_2", AssetStage::ESCAPE);
    EXPECT_EQ(mgr.CancalProcess("IMG_2"), CancelProcessResult::FAILED);
    ASSERT_TRUE(mgr.WaitForRowsForTesting(std::chrono::seconds(10)));
    std::vector<AssetMsg> rows = Rows();
    ASSERT_EQ(rows.size(), 2u);
    for (const AssetMsg& row : rows) {
        EXPECT_EQ(row.isCancel, row.name == "IMG_1") << row.name;
    }
    EXPECT_FALSE(mgr.Retrieval(QueueType::DEFERRED, "IMG_2")->isCancel);

    mgr.Rebuild(nullptr);
    const AssetMsg* rebuilt = mgr.Retrieval(QueueType::DEFERRED, "IMG_1");
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_TRUE(rebuilt->isCancel) << "a later start must not publish a deleted photo";
}

// A round that releases between an asset's registration and the delivery of its picture must
// keep the asset: the delivery finds it and its row stays. A row read back at start-up that is
// still without a picture is abnormal and does not keep its queue alive.
TEST_F(AssetMgrTest, AssetWaitingForItsFirstPictureSurvivesACleanUp)
{
    // The seeding opens the database before a manager exists, so the directory that the manager
    // would otherwise create has to be made here.
    fs::create_directories(HostDataDir());
    {
        AssetDatabase seed(DatabasePath(), 1);
        // No quality is stored for this row, so it stays EMPTY and is rebuilt as an asset without
        // a picture.
        ASSERT_TRUE(seed.Insert("OLD", "1", AssetType::AIGC, false));
    }
    AssetMgr& mgr = Create();
    mgr.Rebuild(nullptr);
    mgr.Enqueue(QueueType::DEFERRED, Make("IMG_1", "2"), true);
    // The 1 stands for what is still alive: IMG_1 in "common", which waits for its picture. OLD is
    // alone in "aigc", is abnormal and counts for nothing, so it is dropped from memory while its
    // row remains for now.
    EXPECT_EQ(mgr.RemoveIf(), 1);
    EXPECT_FALSE(mgr.IsAssetExist("OLD"));
    EXPECT_TRUE(mgr.IsAssetExist("IMG_1"));
    // The dispatch's retry finds nothing to hand out: handed out now, the asset would be skipped
    // as broken and finished.
    mgr.Assemble();
    EXPECT_EQ(mgr.Dequeue(QueueType::DEFERRED), nullptr);

    mgr.Update("IMG_1", AssetQuality::LOW);
    EXPECT_FALSE(LogCapture::Get().Contains("Asset [IMG_1] not in vector"));
    // No second Assemble is needed here. The one above already took the asset in, and the arriving
    // picture is what makes it drawable.
    AssetMsg* delivered = mgr.Dequeue(QueueType::DEFERRED);
    ASSERT_NE(delivered, nullptr);
    EXPECT_EQ(delivered->name, "IMG_1");
    mgr.DeleteDBAsset();
    std::vector<AssetMsg> rows = Rows();
    ASSERT_EQ(rows.size(), 2u) << "abnormal rows wait while a registered asset is not finished";
    EXPECT_EQ(rows[1].name, "IMG_1");
    EXPECT_EQ(rows[1].quality, AssetQuality::LOW);

    mgr.Update("IMG_1", AssetStage::DESTROY);
    EXPECT_EQ(mgr.RemoveIf(), 0) << "a finished asset no longer keeps the queue";
    // IMG_1 has a picture and was not marked processed, so finishing it in memory does not delete
    // its row. It only stops protecting the empty row of OLD, which goes now.
    mgr.DeleteDBAsset();
    rows = Rows();
    ASSERT_EQ(rows.size(), 1u) << "the abnormal row of OLD is gone";
    EXPECT_EQ(rows[0].name, "IMG_1");
}

// The picture and the serialization notice of one asset arrive on two binder threads at once,
// and a failing pass counts a rollback on each: whatever order the record changes and the row
// writes take, the row ends at the record's final values, so a restart brings them back.
TEST_F(AssetMgrTest, ConcurrentReportsLeaveTheRowAtTheRecordsValues)
{
    AssetMgr& mgr = Create();
    constexpr int kAssets = 150;
    for (int i = 0; i < kAssets; ++i) {
        mgr.Enqueue(QueueType::DEFERRED, Make("IMG_" + std::to_string(i), std::to_string(i)), true);
    }
    // Lines both threads up again before every asset, so the two reports can overlap 150 times. A
    // single common start would let one thread run ahead and leave most pairs without a race.
    std::barrier together(2);
    const auto report = [&](AssetQuality quality) {
        for (int i = 0; i < kAssets; ++i) {
            const std::string name = "IMG_" + std::to_string(i);
            together.arrive_and_wait();
            mgr.Update(name, quality);
            mgr.UpdateDBRollbackCount(name);
        }
    };
    // LOW and HIGH_WITHOUT_ESCAPE lead to HIGH in either order, so the expected quality does not
    // depend on which thread comes first. Each thread also adds one rollback, which makes two per
    // asset.
    std::thread picture(report, AssetQuality::LOW);
    std::thread serialization(report, AssetQuality::HIGH_WITHOUT_ESCAPE);
    picture.join();
    serialization.join();

    const std::vector<AssetMsg> rows = Rows();
    ASSERT_EQ(rows.size(), static_cast<size_t>(kAssets));
    // Disagreements are added up and checked once at the end, so a failure shows how many of the
    // 150 rows are affected instead of printing one message for each.
    int wrong = 0;
    for (const AssetMsg& row : rows) {
        const AssetMsg* record = mgr.Retrieval(QueueType::DEFERRED, row.name);
        ASSERT_NE(record, nullptr) << row.name;
        EXPECT_EQ(record->quality, AssetQuality::HIGH) << row.name;
        EXPECT_EQ(record->rollbackCount, 2) << row.name;
        // Reading the table back counts one more rollback.
        wrong += row.quality != record->quality || row.rollbackCount != record->rollbackCount + 1;
    }
    EXPECT_EQ(wrong, 0) << "rows that disagree with their record";
}

// The picture's report can arrive while the asset's row is still being inserted (here the table
// is held locked by another connection meanwhile): the report is applied to the record and the
// row takes it.
TEST_F(AssetMgrTest, ReportDuringRegistrationIsApplied)
{
    AssetMgr& mgr = Create();
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(DatabasePath().c_str(), &holder), SQLITE_OK);
    // IMMEDIATE takes the write lock at once and not at the first write, so from here on the
    // manager's insert cannot complete before the ROLLBACK below.
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);

    std::thread registration([&] { mgr.Enqueue(QueueType::DEFERRED, Make("IMG_1", "1"), true); });
    // Waiting for this line makes sure that registration has reached the insert. A report sent
    // earlier could run before the asset was registered at all, and the test would then check a
    // different order of events.
    ASSERT_TRUE(LogCapture::Get().WaitFor("param@name[IMG_1]")) << "the insert has begun";
    std::atomic<bool> reported{false};
    std::thread delivery([&] {
        mgr.Update("IMG_1", AssetQuality::LOW);
        reported = true;
    });
    // Until the report was handled: either it returned, or it changed the record and now waits
    // to write the row.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The record may not be visible yet, so a null result just means another turn. When the
    // deadline passes, the test still goes on to free the lock and join both threads, so a failure
    // is reported by the checks below and not by a hang.
    while (!reported && std::chrono::steady_clock::now() < deadline) {
        const AssetMsg* record = mgr.Retrieval(QueueType::DEFERRED, "IMG_1");
        if (record != nullptr && record->quality == AssetQuality::LOW) {
            break;
        }
        std::this_thread::yield();
    }
    // Has to come before the joins: registration, and possibly the report as well, is waiting for
    // this lock, which only this thread can give back.
    sqlite3_exec(holder, "ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    registration.join();
    delivery.join();

    EXPECT_FALSE(LogCapture::Get().Contains("Asset [IMG_1] not in vector"));
    ASSERT_NE(mgr.Retrieval(QueueType::DEFERRED, "IMG_1"), nullptr);
    EXPECT_EQ(mgr.Retrieval(QueueType::DEFERRED, "IMG_1")->quality, AssetQuality::LOW);
    const std::vector<AssetMsg> rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].quality, AssetQuality::LOW);
}

TEST_F(AssetMgrTest, DequeueAcrossTypesPrefersSelectedThenNewest)
{
    AssetMgr& mgr = Create();
    mgr.Enqueue(QueueType::DEFERRED, Make("common_old", "1"), false);
    mgr.Enqueue(QueueType::DEFERRED, Make("aigc_new", "2", AssetType::AIGC), false);
    mgr.Update("common_old", AssetQuality::LOW);
    mgr.Update("aigc_new", AssetQuality::LOW);
    mgr.Assemble();

    // The selection has to beat the creation time: common_old is older ("1" against "2") and still
    // wins the draw. Being selected is tracked per queue, so "aigc" does not report it.
    mgr.AdjustPriority({"common_old"}, AssetQuality::LOW, false);
    EXPECT_TRUE(mgr.IsUserSelected("common"));
    EXPECT_FALSE(mgr.IsUserSelected("aigc"));
    AssetMsg* winner = mgr.Dequeue(QueueType::DEFERRED);
    ASSERT_NE(winner, nullptr);
    EXPECT_EQ(winner->name, "common_old");
    mgr.Update("common_old", AssetStage::PROCESS);                              // as the session marks what it draws
    EXPECT_EQ(mgr.GetAssetCollection(), std::vector<std::string>{"aigc_new"});  // back at the front

    // Without a selection the newest wins and the other goes back.
    mgr.Requeue(winner);
    // An empty list withdraws the earlier selection, which leaves the creation times to decide:
    // "2" beats "1".
    mgr.AdjustPriority({}, AssetQuality::LOW, false);
    EXPECT_EQ(mgr.Dequeue(QueueType::DEFERRED)->name, "aigc_new");
    mgr.Update("aigc_new", AssetStage::PROCESS);
    EXPECT_EQ(mgr.GetAssetCollection(), std::vector<std::string>{"common_old"});
    // Naming the asset types limits the draw to their queues. The quick type has nothing to draw
    // in this form either.
    EXPECT_EQ(mgr.Dequeue(QueueType::DEFERRED, std::vector<std::string>{"common"})->name, "common_old");
    EXPECT_EQ(mgr.Dequeue(QueueType::QUICK, std::vector<std::string>{"common"}), nullptr);
    // Drawing does not take a record out of its queue for good: common_old was just handed out and
    // "common" still counts as filled. A name without a queue counts as empty.
    EXPECT_FALSE(mgr.IsQueueEmpty("common"));
    EXPECT_TRUE(mgr.IsQueueEmpty("nobody"));
}

TEST_F(AssetMgrTest, StartUpRemovesTemporaryFilesOfAKilledProcessAndKeepsThePictures)
{
    fs::create_directories(DocumentsCameraDir());
    // Any process id other than the current one will do: it makes the files look as if another
    // process had been writing them when it ended.
    const std::string writer = std::to_string(getpid() + 1);
    const std::vector<std::string> stale = {DocumentsCameraDir() + "/..IMG_1.tmp." + writer + "-4.part",
                                            PhotoDir() + ".IMG_2.jpg." + writer + "-5.part"};
    // These names carry neither a writer's id nor the ".part" ending. They are complete pictures,
    // one still under its temporary name, and must survive the sweep.
    const std::vector<std::string> kept = {DocumentsCameraDir() + "/.IMG_1.tmp", PhotoDir() + "IMG_2.jpg"};
    for (const std::string& path : stale) std::ofstream(path) << "partial";
    for (const std::string& path : kept) std::ofstream(path) << "picture";
    // Constructing the manager is all it takes to start the sweep; no other call is made.
    Create();
    for (const std::string& path : stale) EXPECT_FALSE(fs::exists(path)) << path;
    for (const std::string& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
    EXPECT_EQ(LogCapture::Get().Count("Kelvora_Cutil", "removed stale temporary file"), 2u);
}

TEST_F(AssetMgrTest, RebuildReportsEachStoredAsset)
{
    fs::create_directories(HostDataDir());
    {
        AssetDatabase seed(DatabasePath(), 1);
        ASSERT_TRUE(seed.Insert("IMG_1", "1", AssetType::COMMON, false));
        ASSERT_TRUE(seed.Insert("IMG_2", "2", AssetType::AIGC, true));
        // Only IMG_1 gets a quality. Both rows are rebuilt and reported, but IMG_2 has no picture
        // and is therefore missing from the collection checked at the end.
        ASSERT_TRUE(seed.UpdateQuality("IMG_1", AssetQuality::LOW));
    }
    AssetMgr& mgr = Create();
    std::vector<QueueState> reported;
    mgr.Rebuild([&](QueueState state) { reported.push_back(state); });
    // One ADD_QUEUE_TASK for each of the two stored rows, framed by DOING and DONE.
    EXPECT_EQ(reported, (std::vector<QueueState>{QueueState::REBUILD_DOING, QueueState::ADD_QUEUE_TASK,
                                                 QueueState::ADD_QUEUE_TASK, QueueState::REBUILD_DONE}));
    EXPECT_EQ(mgr.GetAssetType("IMG_2"), AssetType::AIGC);
    // The row was never rolled back; the 1 comes from reading it, which adds one to the stored
    // count of 0.
    EXPECT_EQ(mgr.Retrieval(QueueType::DEFERRED, "IMG_1")->rollbackCount, 1);
    EXPECT_EQ(Rows().size(), 2u) << "rebuilt records add no rows";
    EXPECT_EQ(mgr.GetAssetCollection(), std::vector<std::string>{"IMG_1"}) << "listed without another Assemble";
}

// A registration answers whether it stored the photo, so that its caller counts a photo once:
// a name the rebuild stored from its row first (the registration of a photo announced again as the
// process starts), one queued already or finished in this round, and a refused name store nothing.
TEST_F(AssetMgrTest, EnqueueAnswersWhetherItStoredTheRecord)
{
    fs::create_directories(HostDataDir());
    {
        AssetDatabase seed(DatabasePath(), 1);
        ASSERT_TRUE(seed.Insert("IMG_ROW", "1", AssetType::COMMON, false));
    }
    AssetMgr& mgr = Create();
    mgr.Rebuild(nullptr);
    ASSERT_TRUE(mgr.IsAssetExist("IMG_ROW"));
    ASSERT_TRUE(mgr.Enqueue(QueueType::DEFERRED, Make("IMG_DONE", "2"), true));
    mgr.Update("IMG_DONE", AssetStage::DESTROY);
    struct Case {
        const char* label;
        std::string name;
        AssetType type;
        bool stored;
    };
    const std::vector<Case> cases = {
        {"a new photo", "IMG_NEW", AssetType::COMMON, true},
        {"the row the rebuild stored", "IMG_ROW", AssetType::COMMON, false},
        {"a photo just stored", "IMG_NEW", AssetType::COMMON, false},
        {"a photo finished in this round", "IMG_DONE", AssetType::COMMON, false},
        {"a name that is no file name", "../IMG", AssetType::COMMON, false},
        {"a type without a queue", "IMG_X", AssetType::UNKNOWN, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(mgr.Enqueue(QueueType::DEFERRED, Make(c.name, "3", c.type), true), c.stored);
    }
    ASSERT_TRUE(mgr.WaitForRowsForTesting(std::chrono::seconds(60)));
    const std::vector<AssetMsg> rows = Rows();
    for (const char* name : {"IMG_ROW", "IMG_NEW", "IMG_DONE"}) {
        EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [name](const AssetMsg& row) { return row.name == name; }), 1)
            << name << ": one row for each photo";
    }
}

// A host process killed after its assets were marked processed and before their round deleted
// the rows: the next start has nothing to rebuild, so no round would ever delete them.
TEST_F(AssetMgrTest, RebuildDeletesTheRowsOfProcessedAssets)
{
    fs::create_directories(HostDataDir());
    {
        AssetDatabase seed(DatabasePath(), 1);
        ASSERT_TRUE(seed.Insert("IMG_1", "1", AssetType::COMMON, false));
        ASSERT_TRUE(seed.UpdateQuality("IMG_1", AssetQuality::LOW));
        ASSERT_TRUE(seed.UpdateProcessState("IMG_1"));
    }
    // Counts with plain SQL, because Rows() leaves out processed rows and would return nothing
    // even before the deletion. The result is -1 when a step fails, so a broken query cannot pass
    // for an empty table.
    const auto rowsStored = [this] {
        sqlite3* db = nullptr;
        sqlite3_stmt* stmt = nullptr;
        int rows = -1;
        if (sqlite3_open(DatabasePath().c_str(), &db) == SQLITE_OK &&
            sqlite3_prepare_v2(db, "select count(*) from asset_release_table_v1", -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW) {
            rows = sqlite3_column_int(stmt, 0);
        }
        // Both calls accept null, so they need no check after a failed step. sqlite3_open can hand
        // back a handle even when it fails, which is why the close does not depend on its result.
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        return rows;
    };
    ASSERT_EQ(rowsStored(), 1);
    AssetMgr& mgr = Create();
    bool called = false;
    mgr.Rebuild([&](QueueState) { called = true; });
    // A processed row is nothing to rebuild, so not even the start and the end of a rebuild are
    // reported, although the row is deleted on the way.
    EXPECT_FALSE(called);
    EXPECT_EQ(rowsStored(), 0);
}

// The round's clean-up deletes the rows of abnormal assets (no picture): one left by an earlier
// process goes, but not the row of a photo registered meanwhile whose picture is on its way (a
// restart would have lost the photo).
TEST_F(AssetMgrTest, DeleteDBAssetKeepsTheRowOfAPhotoAwaitingItsPicture)
{
    for (const bool registeredMeanwhile : {false, true}) {
        SCOPED_TRACE(registeredMeanwhile ? "registered meanwhile" : "only an earlier process's row");
        // Each pass begins without a database, so rows of the first pass cannot show up in the
        // second.
        fs::remove_all(HostDataDir());
        fs::create_directories(HostDataDir());
        {
            AssetDatabase seed(DatabasePath(), 1);
            ASSERT_TRUE(seed.Insert("IMG_0", "0", AssetType::COMMON, false));
        }
        AssetMgr& mgr = Create();
        mgr.Rebuild(nullptr);
        if (registeredMeanwhile) {
            mgr.Enqueue(QueueType::DEFERRED, Make("IMG_1", "1"), true);
        }
        mgr.DeleteDBAsset();
        std::vector<std::string> names;
        for (const AssetMsg& row : Rows()) {
            names.push_back(row.name);
        }
        if (registeredMeanwhile) {
            // Only IMG_1 is checked here. An unfinished registered asset also holds back the
            // deletion of other abnormal rows, so the row of IMG_0 may still be present.
            EXPECT_NE(std::find(names.begin(), names.end(), "IMG_1"), names.end());
        } else {
            EXPECT_TRUE(names.empty());
        }
        // Destroys the manager before the next pass removes the directory that holds its open
        // database.
        mgr_.reset();
    }
}

TEST_F(AssetMgrTest, RebuildOfAnEmptyTableReportsNothing)
{
    AssetMgr& mgr = Create();
    bool called = false;
    mgr.Rebuild([&](QueueState) { called = true; });
    // An empty table gives no REBUILD_DOING and no REBUILD_DONE either, so a caller must not wait
    // for the end of a rebuild that had nothing to do.
    EXPECT_FALSE(called);
    EXPECT_TRUE(LogCapture::Get().Contains("not asset in db"));
}

TEST_F(AssetMgrTest, FailingDatabaseIsTriedThreeTimesWithReconnects)
{
    AssetMgr& mgr = Create();
    RefuseInserts();
    LogCapture::Get().Clear();
    mgr.Enqueue(QueueType::DEFERRED, Make("IMG_1", "1"), true);
    EXPECT_EQ(LogCapture::Get().Count("[db] insert [IMG_1]Failed"), 3u);
    EXPECT_EQ(LogCapture::Get().Count("[Create] AssetDatabase Create:"), 3u);
    EXPECT_EQ(LogCapture::Get().Count("Kelvora_AssetMgr", "InvokeSQL["), 1u);
    EXPECT_TRUE(LogCapture::Get().Contains("invoke SQL failed"));
    EXPECT_TRUE(mgr.IsAssetExist("IMG_1")) << "the queues work without the database";
    EXPECT_TRUE(LogCapture::Get().Contains("[Database] Insert of [IMG_1] failed in " + DatabasePath() + ": refused"));

    // The reconnected database still serves the other photos' statements.
    mgr.Enqueue(QueueType::DEFERRED, Make("IMG_2", "2"), false);
    mgr.UpdateDBCancelState("IMG_2");
    EXPECT_TRUE(LogCapture::Get().Contains("[Database] update [IMG_2] cancelState Success"));
}

TEST_F(AssetMgrTest, MissingDatabaseDirectoryLeavesTheQueuesWorking)
{
    fs::remove_all(fs::path(HostDataDir()).parent_path());
    AssetMgr& mgr = Create();
    mgr.Enqueue(QueueType::DEFERRED, Make("IMG_1", "1"), true);
    EXPECT_TRUE(mgr.IsAssetExist("IMG_1"));
    mgr.UpdateDBProcessState("IMG_1");
    mgr.Update("IMG_1", AssetQuality::LOW);
    // The insert is tried and kept; the later writes of the photo wait behind it.
    EXPECT_EQ(LogCapture::Get().Count("DB create error"), 1u);
    EXPECT_EQ(LogCapture::Get().Count("waits behind an earlier write of it"), 2u);
    EXPECT_EQ(mgr.Retrieval(QueueType::DEFERRED, "IMG_1")->quality, AssetQuality::LOW);
    bool called = false;
    mgr.Rebuild([&](QueueState) { called = true; });
    EXPECT_FALSE(called);
}

// Reconnects replace the database while other threads are in the middle of their statements.
TEST_F(AssetMgrTest, ReplacedDatabaseOutlivesTheOperationsUsingIt)
{
    AssetMgr& mgr = Create();
    for (int i = 0; i < 4; ++i) {
        mgr.Enqueue(QueueType::DEFERRED, Make("keep_" + std::to_string(i), std::to_string(i)), true);
    }
    // Comes after the four keep_ assets have their rows, so updates to them succeed. Every insert
    // from here on fails and makes the manager reconnect, which is what replaces the database
    // under the other threads.
    RefuseInserts();
    constexpr int kThreads = 4;
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < 3; ++i) {
                mgr.Enqueue(QueueType::DEFERRED, Make("t" + std::to_string(t) + "_" + std::to_string(i), "9"), true);
                // Each thread updates its own keep_ asset only, so the final values are exact
                // despite the race: three rollbacks, and LOW followed by HIGH_WITHOUT_ESCAPE,
                // which ends at HIGH.
                mgr.UpdateDBRollbackCount("keep_" + std::to_string(t));
                mgr.Update("keep_" + std::to_string(t), i == 0 ? AssetQuality::LOW : AssetQuality::HIGH_WITHOUT_ESCAPE);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mgr.Retrieval(QueueType::DEFERRED, "keep_0")->rollbackCount, 3);
    for (int t = 0; t < kThreads; ++t) {
        // The last asset of each thread is known to the queues even though its insert was refused.
        EXPECT_TRUE(mgr.IsAssetExist("t" + std::to_string(t) + "_2"));
    }
    EXPECT_EQ(LogCapture::Get().Count("DB create error"), 0u) << "a reconnect never leaves a gap";
    const std::vector<AssetMsg> rows = Rows();
    // Only the four keep_ rows exist; the twelve inserts made by the threads left nothing in the
    // table.
    ASSERT_EQ(rows.size(), 4u);
    for (const AssetMsg& row : rows) {
        EXPECT_EQ(row.rollbackCount, 4) << row.name;  // three stored rollbacks plus one
        EXPECT_EQ(row.quality, AssetQuality::HIGH) << row.name;
    }
}

// One naming case with its expected paths, written without the filesystem root, which the test
// puts in front.
struct PathCase {
    const char* label;
    // False means that the temporary directory cannot be created, so temporary files have to go
    // next to the published pictures.
    bool documents;
    bool isDouble;
    bool cancelled;
    std::string first;   // four-argument form
    std::string second;  // four-argument form ("keep": left unchanged)
    std::string tmp;     // GetAssetPath(name)
    std::string published;
    std::string original;
};

TEST_F(AssetMgrTest, AssetPathsFollowNameModeAndDirectories)
{
    const std::string docs = "/storage/emulated/0/Documents/camera/";
    const std::string dcim = "/storage/emulated/0/DCIM/Camera/";
    // In single mode the first output is the hidden temporary file and the second stays untouched.
    // In double mode the first is the visible original, IMG_1_ORIG.jpg, and the second the
    // temporary file of the processed picture. A cancel takes the suffix off the original only: it
    // becomes IMG_1.jpg, while the processed name keeps _ENHANCE001.
    const std::vector<PathCase> cases = {
        {"single", true, false, false, docs + ".IMG_1.tmp", "keep", docs + ".IMG_1.tmp", dcim + "IMG_1.jpg",
         dcim + "IMG_1.jpg"},
        {"single without the temporary directory", false, false, false, dcim + ".IMG_1.tmp", "keep",
         dcim + ".IMG_1.tmp", dcim + "IMG_1.jpg", dcim + "IMG_1.jpg"},
        {"double", true, true, false, dcim + "IMG_1_ORIG.jpg", docs + ".IMG_1_ENHANCE001.tmp",
         docs + ".IMG_1_ENHANCE001.tmp", dcim + "IMG_1_ENHANCE001.jpg", dcim + "IMG_1_ORIG.jpg"},
        {"double cancelled", true, true, true, dcim + "IMG_1.jpg", docs + ".IMG_1_ENHANCE001.tmp",
         docs + ".IMG_1_ENHANCE001.tmp", dcim + "IMG_1_ENHANCE001.jpg", dcim + "IMG_1.jpg"},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.label);
        // The old manager has to be gone before the directories are rearranged, because Create
        // would destroy it only after constructing the new one.
        mgr_.reset();
        fs::remove_all(DocumentsCameraDir());
        fs::create_directories(fs::path(DocumentsCameraDir()).parent_path());
        if (!c.documents) {
            // Removing just the last level would not be enough, since the library creates that one
            // itself. Without the parent it cannot, and the fallback to the photo directory is
            // used.
            fs::remove_all(fs::path(DocumentsCameraDir()).parent_path());
        }
        AssetMgr& mgr = Create();
        mgr.Enqueue(QueueType::DEFERRED, Make("IMG_1", "1", AssetType::COMMON, c.isDouble), false);
        if (c.cancelled) {
            mgr.CancalProcess("IMG_1");
        }
        LogCapture::Get().Clear();
        std::string first;
        std::string second = "keep";
        // Starts as the opposite of the expected value, so the check also proves that the call
        // wrote it.
        bool isDouble = !c.isDouble;
        mgr.GenerateAssetPath("IMG_1", first, second, isDouble);
        EXPECT_EQ(isDouble, c.isDouble);
        EXPECT_EQ(first, root_ + c.first);
        EXPECT_EQ(second, c.second == "keep" ? c.second : root_ + c.second);
        EXPECT_EQ(mgr.GetAssetPath("IMG_1"), root_ + c.tmp);
        mgr.GenerateAssetPath("IMG_1", first);
        EXPECT_EQ(first, root_ + c.published);
        // The three-argument form gives the source and target of a publication: the temporary file
        // first, then the published name.
        mgr.GenerateAssetPath("IMG_1", first, second);
        EXPECT_EQ(first, root_ + c.tmp);
        EXPECT_EQ(second, root_ + c.published);
        EXPECT_EQ(mgr.GetAssetPath("IMG_1", PublishState::ORIGINAL), root_ + c.original);
        // Two lines match the two calls that build the name of the original, the four-argument
        // form and the query for ORIGINAL. The calls for the processed picture log nothing.
        EXPECT_EQ(LogCapture::Get().Count("not need to add _ENHANCE001 because of cancel"), c.cancelled ? 2u : 0u);
    }
}

TEST_F(AssetMgrTest, PathsWithoutARootAreTheDevicePaths)
{
    AssetMgr& mgr = Create();
    mgr.Enqueue(QueueType::DEFERRED, Make("IMG_1", "1"), false);
    // Emptied only after Create, so that the database and directories stay below the temporary
    // root. From here on paths are only built and compared, and no file is touched at the device
    // locations.
    SetFsRoot("");
    std::string path;
    mgr.GenerateAssetPath("IMG_1", path);
    EXPECT_EQ(path, "/storage/emulated/0/DCIM/Camera/IMG_1.jpg");
    EXPECT_EQ(mgr.GetAssetPath("IMG_1"), "/storage/emulated/0/Documents/camera/.IMG_1.tmp");
    // Later code in this process resolves its directories through the same global root. The EXPECT
    // checks above do not leave the test, so this line is reached even when one of them fails.
    SetFsRoot(root_);
}

TEST_F(AssetMgrTest, UnknownPublishModeOrStateMakesTheConfigurationUnusable)
{
    struct Case {
        const char* mode;
        const char* state;
        const char* error;
    };
    for (const Case& c : std::vector<Case>{{"triple", "original", "publish mode not in ['single', 'double']"},
                                           {"single", "final", "publish state not in ['original', 'processed']"}}) {
        SCOPED_TRACE(c.error);
        LogCapture::Get().Clear();
        Json suffix = SuffixSection();
        // Adds the bad key beside the valid ones, or inside a new mode: one unknown key is enough
        // to make the whole configuration unusable.
        suffix["common"][c.mode][c.state] = "_X";
        // A bad section does not stop construction. The manager exists and reports the problem
        // through IsConfigValid, so its owner has to ask.
        EXPECT_FALSE(Create(suffix).IsConfigValid());
        EXPECT_TRUE(LogCapture::Get().Contains(c.error));
    }
    EXPECT_TRUE(Create().IsConfigValid());
    EXPECT_TRUE(LogCapture::Get().Contains("suffixMap Create"));
}

TEST_F(AssetMgrTest, SuffixTablesOfTheWrongKindMakeTheConfigurationUnusable)
{
    struct Case {
        const char* what;
        std::function<void(Json&)> spoil;
        const char* error;
    };
    // The empty array is listed because it has no members, just like an empty object, and could
    // slip through a check that looked only at the contents. The kind of the value decides.
    const Case cases[] = {
        {"type entry as a number", [](Json& s) { s["common"] = 3; }, "suffix common in json must be object"},
        {"type entry as an empty array", [](Json& s) { s["common"] = Json(Json::Format::Array); },
         "suffix common in json must be object"},
        {"mode as a text", [](Json& s) { s["common"]["single"] = "_X"; },
         "suffix common single in json must be null/object"},
        {"section as a number", [](Json& s) { s = 1; }, "suffix in json must be object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture::Get().Clear();
        // Every case spoils a fresh section; with a shared one the error of an earlier case would
        // hide the one being tested.
        Json suffix = SuffixSection();
        c.spoil(suffix);
        EXPECT_FALSE(Create(suffix).IsConfigValid());
        EXPECT_TRUE(LogCapture::Get().Contains(c.error));
    }
    Json nullType = SuffixSection();
    nullType["common"] = Json();
    EXPECT_TRUE(Create(nullType).IsConfigValid()) << "null stands for empty suffixes";
}

TEST_F(AssetMgrTest, SuffixesThatCannotBePartOfAFileNameMakeTheConfigurationUnusable)
{
    struct Case {
        const char* what;
        std::string suffix;
        bool valid;
    };
    const Case cases[] = {
        {"a directory separator", "_A/B", false},
        {"a NUL byte", std::string("_A\0B", 4), false},
        {"65 bytes", std::string(65, 'S'), false},
        {"64 bytes", std::string(64, 'S'), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture::Get().Clear();
        Json suffix = SuffixSection();
        suffix["common"]["double"]["processed"] = c.suffix;
        EXPECT_EQ(Create(suffix).IsConfigValid(), c.valid);
        EXPECT_EQ(AssetMgr::IsSuffixConfigValid(suffix), c.valid);
        EXPECT_EQ(LogCapture::Get().Contains(
                      "suffix.common.double.processed refused, need at most 64 bytes without '/' or NUL"),
                  !c.valid);
    }
    // The longest suffix leaves room for asset names of 186 bytes: the temporary file of such a name
    // takes the whole 255 bytes of a file name.
    Json longest = SuffixSection();
    longest["common"]["single"]["processed"] = std::string(64, 'S');
    AssetMgr& mgr = Create(longest);
    const std::string name(186, 'N');
    mgr.Enqueue(QueueType::DEFERRED, Make(name, "1"), false);
    for (const std::string& path : {mgr.GetAssetPath(name), mgr.GetAssetPath(name, PublishState::PROCESSED)}) {
        EXPECT_TRUE(std::ofstream(path).is_open()) << path;
        EXPECT_TRUE(fs::exists(path)) << path;
    }
}

TEST_F(AssetMgrTest, FirstRegisteredQueueOfANameStays)
{
    AssetMgr& mgr = Create();
    auto second = std::make_shared<DeferredQueue<AssetMsg>>("common");
    mgr.RegisterQueue(QueueType::DEFERRED, second);
    mgr.RegisterQueue(QueueType::DEFERRED, nullptr);
    EXPECT_TRUE(LogCapture::Get().Contains("[AssetMgr] register queue failed, queue is nullptr"));
    mgr.Enqueue(QueueType::DEFERRED, Make("IMG_1", "1"), false);
    // The second queue was ignored without replacing the first, so the asset is found through the
    // manager but not in the queue that came late.
    EXPECT_EQ(second->RetrievalPtr("IMG_1"), nullptr);
    EXPECT_TRUE(mgr.IsAssetExist("IMG_1"));
}

// A record handed out by Dequeue is written through the manager while other threads enqueue,
// assemble and draw; every write goes through the owning queue's lock.
TEST_F(AssetMgrTest, HeldRecordWritesStayConsistentWithQueueReads)
{
    AssetMgr& mgr = Create();
    mgr.Enqueue(QueueType::DEFERRED, Make("held", "0"), false);
    mgr.Update("held", AssetQuality::LOW);
    mgr.Assemble();
    // The queue keeps ownership of the record behind this pointer. The session thread below
    // therefore passes the name to the manager and never writes through the pointer itself.
    AssetMsg* held = mgr.Dequeue(QueueType::DEFERRED);
    ASSERT_NE(held, nullptr);
    constexpr int kRounds = 200;
    // Three parties: the two threads and the test's own thread, which does the drawing.
    std::latch start(3);
    std::thread session([&] {
        start.arrive_and_wait();
        for (int i = 0; i < kRounds; ++i) {
            mgr.Update("held", i % 2 ? AssetStage::PROCESS : AssetStage::POSTPROC);
            // The quality settles at HIGH after the second round; the later calls still go through
            // the look-up and the lock, which is what the race needs.
            mgr.Update("held", i % 2 ? AssetQuality::HIGH_WITHOUT_ESCAPE : AssetQuality::LOW);
            mgr.CancalProcess("held");
            std::string path;
            mgr.GenerateAssetPath("held", path);
        }
    });
    std::thread capture([&] {
        start.arrive_and_wait();
        for (int i = 0; i < kRounds; ++i) {
            mgr.Enqueue(QueueType::DEFERRED, Make("c" + std::to_string(i), std::to_string(100 + i)), false);
            mgr.Update("c" + std::to_string(i), AssetQuality::LOW);
            if (i % 20 == 0) {
                mgr.Assemble();
            }
        }
    });
    start.arrive_and_wait();
    for (int i = 0; i < kRounds; ++i) {
        if (AssetMsg* msg = mgr.Dequeue(QueueType::DEFERRED)) {
            // Putting the record back at once keeps assets available for the following draws. The
            // null check matters, since early rounds may find nothing assembled.
            mgr.Requeue(msg);
        }
        mgr.AdjustPriority({"c1"}, AssetQuality::HIGH, true);
        mgr.GetAssetCollection();
        mgr.IsQueueEmpty("common");
    }
    session.join();
    capture.join();
    // The address is unchanged after 200 more registrations and all the requeuing, so a pointer
    // from Dequeue stays usable as long as no clean-up removes the record.
    EXPECT_EQ(mgr.Retrieval(QueueType::DEFERRED, "held"), held);
}

// The dispatch step draws across two asset types while a clean-up empties the queues: rows left
// without a picture by an earlier run are rebuilt, listed as dead, handed out from there and,
// being abnormal, do not keep a queue alive. The choice among the candidates must not read a
// record once its queue's lock is released (AddressSanitizer reports a use after free).
TEST_F(AssetMgrTest, DequeueAcrossTypesNeverReadsARecordTheCleanUpFreed)
{
    fs::create_directories(HostDataDir());
    {
        AssetDatabase seed(DatabasePath(), 1);
        // Four assets in each of two types, all without a picture, so a draw has candidates in
        // both queues and has to compare records guarded by different locks.
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(seed.Insert("common_" + std::to_string(i), std::to_string(i), AssetType::COMMON, false));
            ASSERT_TRUE(seed.Insert("aigc_" + std::to_string(i), std::to_string(i), AssetType::AIGC, false));
        }
    }
    AssetMgr& mgr = Create();
    constexpr int kRounds = 300;
    std::atomic<bool> done{false};
    std::latch start(3);
    std::thread dispatch([&] {
        start.arrive_and_wait();
        while (!done) {
            (void)mgr.Dequeue(QueueType::DEFERRED);  // the record is not touched here either
        }
    });
    std::thread cleanUp([&] {
        start.arrive_and_wait();
        while (!done) {
            mgr.RemoveIf();
        }
    });
    start.arrive_and_wait();
    for (int i = 0; i < kRounds; ++i) {
        // RemoveIf frees records in memory but leaves the rows, so each Rebuild finds the same
        // eight rows and refills the queues for the other two threads.
        mgr.Rebuild(nullptr);
        // Keeps the captured log from growing over the 300 rounds.
        LogCapture::Get().Clear();
    }
    done = true;
    dispatch.join();
    cleanUp.join();
    // Clears what the last Rebuild may have left after the clean-up thread stopped. None of the
    // assets has a picture, so nothing remains alive.
    EXPECT_EQ(mgr.RemoveIf(), 0);
}

// The capture side reports on a new asset (still without a picture, so not alive) while the
// session's clean-up empties the queue: the manager finds the record and changes or copies it
// under one hold of the queue lock, so a record freed by the clean-up is never touched.
TEST_F(AssetMgrTest, ReportsRacingTheCleanUpNeverTouchAFreedRecord)
{
    AssetMgr& mgr = Create();
    constexpr int kRounds = 3000;
    std::atomic<bool> done{false};
    std::latch start(2);
    std::thread cleanUp([&] {
        start.arrive_and_wait();
        // Bounded twice: by the flag and by 12000 passes, four for each registered asset.
        for (int i = 0; i < 4 * kRounds && !done; ++i) {
            mgr.RemoveIf();
        }
    });
    start.arrive_and_wait();
    for (int i = 0; i < kRounds; ++i) {
        const std::string name = "x" + std::to_string(i);
        mgr.Enqueue(QueueType::DEFERRED, Make(name, std::to_string(i)), false);
        mgr.Update(name, AssetStage::GENERATIVE);
        std::string path;
        mgr.GenerateAssetPath(name, path);
        // Finishing the asset makes it removable, so the clean-up thread may free it at any moment
        // from here on. That is why this loop works with names only and keeps no pointer to a
        // record.
        mgr.Update(name, AssetStage::DESTROY);
    }
    done = true;
    cleanUp.join();
    // All 3000 assets were finished, so one more pass after the join leaves nothing alive,
    // whatever the clean-up thread had managed to remove.
    EXPECT_EQ(mgr.RemoveIf(), 0);
}

}  // namespace

// Names up to the file-name limit, with the longest suffixes, give capture and published files that
// can be written, and names that differ only past the cut get different files.
TEST_F(AssetMgrTest, LongNamesWithLongSuffixesEndAsPublishedFiles)
{
    const std::string original = "_" + std::string(63, 'O');
    const std::string processed = "_" + std::string(63, 'P');
    Json suffix;
    suffix["common"]["single"]["processed"] = processed;
    suffix["common"]["double"]["original"] = original;
    suffix["common"]["double"]["processed"] = processed;
    AssetMgr& mgr = Create(suffix);
    std::vector<std::string> published;
    for (const size_t length : {241u, 250u, 255u}) {
        for (const bool isDouble : {false, true}) {
            for (const char last : {'x', 'y'}) {
                const std::string name = std::string(length - 2, 'n') + (isDouble ? 'd' : 's') + last;
                SCOPED_TRACE(std::to_string(length) + (isDouble ? " double " : " single ") + last);
                mgr.Enqueue(QueueType::DEFERRED, Make(name, "1", AssetType::COMMON, isDouble), true);
                std::string first;
                std::string second;
                bool flag = false;
                mgr.GenerateAssetPath(name, first, second, flag);
                ASSERT_EQ(SaveBuffToFile(first.c_str(), "jpeg", 4), 0) << first;
                if (isDouble) {
                    ASSERT_TRUE(CopyFile(first, second));
                }
                std::string capture;
                std::string destination;
                mgr.GenerateAssetPath(name, capture, destination);
                EXPECT_EQ(fs::path(capture).filename().string().front(), '.');
                EXPECT_TRUE(fs::exists(capture));
                ASSERT_TRUE(MovePrelo2VaskDir(capture, destination));
                EXPECT_EQ(mgr.GetAssetPath(name, PublishState::PROCESSED), destination);
                published.push_back(destination);
                if (isDouble) {
                    published.push_back(mgr.GetAssetPath(name, PublishState::ORIGINAL));
                }
            }
        }
    }
    std::sort(published.begin(), published.end());
    EXPECT_EQ(std::adjacent_find(published.begin(), published.end()), published.end()) << "two photos, one file";
    for (const std::string& path : published) {
        EXPECT_TRUE(fs::is_regular_file(path)) << path;
        EXPECT_LE(fs::path(path).filename().string().size(), 255u);
    }
}

namespace {

const std::string kWholeJpeg = "\xFF\xD8picture\xFF\xD9";

void WriteFile(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// An earlier life published a photo and ended before its row was marked; the capture side announces
// the photo again, with its picture, before the rebuild reads the rows (the database was locked at
// start-up). Its picture of this life went to other file names, since the published picture on
// disk could have been another photo's. Once the row is read the photo keeps the earlier files: a
// published picture alone is escaped with, a capture file of the row is processed; either way its
// second capture file goes and it is never published under a second name.
TEST_F(AssetMgrTest, PhotoAnnouncedAgainBeforeTheRebuildKeepsTheEarlierLifesFiles)
{
    for (const bool captureLeft : {false, true}) {
        SCOPED_TRACE(captureLeft ? "the earlier capture file is left" : "only the published picture is left");
        fs::remove_all(HostDataDir());
        fs::create_directories(HostDataDir());
        {
            AssetDatabase seed(DatabasePath(), 1);
            ASSERT_TRUE(seed.Insert("IMG_1", "1", AssetType::COMMON, false));
            ASSERT_TRUE(seed.UpdateQuality("IMG_1", AssetQuality::LOW));
        }
        const std::string published = PhotoDir() + "IMG_1.jpg";
        const std::string capture = DocumentsCameraDir() + "/.IMG_1.tmp";
        WriteFile(published, kWholeJpeg);
        if (captureLeft) {
            WriteFile(capture, kWholeJpeg);
        }
        AssetMgr& mgr = Create();
        ASSERT_TRUE(mgr.Enqueue(QueueType::DEFERRED, Make("IMG_1", "1"), true));
        const std::string second = mgr.GetAssetPath("IMG_1");
        ASSERT_NE(second, capture);
        WriteFile(second, kWholeJpeg);
        mgr.Update("IMG_1", AssetQuality::HIGH);

        mgr.Rebuild(nullptr);
        EXPECT_EQ(mgr.GetAssetPath("IMG_1"), capture);
        EXPECT_EQ(mgr.GetAssetPath("IMG_1", PublishState::PROCESSED), published);
        EXPECT_FALSE(fs::exists(second));
        EXPECT_EQ(mgr.Retrieval(QueueType::DEFERRED, "IMG_1")->quality,
                  captureLeft ? AssetQuality::HIGH : AssetQuality::LOW);
        mgr_.reset();
        fs::remove(capture);
        fs::remove(published);
    }
}

// Photos whose plain file names are the same ("IMG_1" with the suffix "_E" and "IMG_1_E" without
// one), and a photo whose published name a finished photo's picture has on disk: each keeps files
// of its own, through restarts before and after its capture file is written.
TEST_F(AssetMgrTest, TwoPhotosNeverShareAFile)
{
    Json suffix;
    suffix["common"]["single"]["processed"] = "_E";
    suffix["aigc"]["single"] = Json();
    const std::string earlier = PhotoDir() + "IMG_9.jpg";
    WriteFile(earlier, kWholeJpeg);
    AssetMgr* mgr = &Create(suffix);
    mgr->Enqueue(QueueType::DEFERRED, Make("IMG_1", "1", AssetType::COMMON), true);
    mgr->Enqueue(QueueType::DEFERRED, Make("IMG_1_E", "2", AssetType::AIGC), true);
    mgr->Enqueue(QueueType::DEFERRED, Make("IMG_9", "3", AssetType::AIGC), true);
    const std::string plainCapture = DocumentsCameraDir() + "/.IMG_1_E.tmp";
    EXPECT_TRUE(LogCapture::Get().Contains("asset [IMG_1_E] would share " + plainCapture + " with asset [IMG_1]"));
    EXPECT_TRUE(LogCapture::Get().Contains("asset [IMG_9] would overwrite the picture " + earlier));
    const std::vector<std::string> names = {"IMG_1", "IMG_1_E", "IMG_9"};
    const auto filesOf = [&names](AssetMgr& m) {
        std::vector<std::string> files;
        for (const std::string& name : names) {
            files.push_back(m.GetAssetPath(name));
            files.push_back(m.GetAssetPath(name, PublishState::PROCESSED));
        }
        return files;
    };
    const std::vector<std::string> files = filesOf(*mgr);
    EXPECT_EQ(files[0], plainCapture);
    std::vector<std::string> sorted = files;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    EXPECT_EQ(std::find(files.begin(), files.end(), earlier), files.end());

    for (const bool picturesWritten : {false, true}) {
        SCOPED_TRACE(picturesWritten ? "restart with the capture files" : "restart before the pictures");
        if (picturesWritten) {
            for (const std::string& name : names) {
                WriteFile(mgr->GetAssetPath(name), "\xFF\xD8" + name + "\xFF\xD9");
                mgr->Update(name, AssetQuality::LOW);
            }
        }
        mgr_.reset();
        mgr = &Create(suffix);
        mgr->Rebuild(nullptr);
        EXPECT_EQ(filesOf(*mgr), files);
    }
    for (const std::string& name : names) {
        std::string capture;
        std::string published;
        mgr->GenerateAssetPath(name, capture, published);
        ASSERT_TRUE(MovePrelo2VaskDir(capture, published));
        EXPECT_EQ(ReadFile(published), "\xFF\xD8" + name + "\xFF\xD9");
    }
    EXPECT_EQ(ReadFile(earlier), kWholeJpeg);

    // The camera uses the name IMG_9 once more, after both earlier photos of that name are done.
    const std::string second = mgr->GetAssetPath("IMG_9", PublishState::PROCESSED);
    mgr_.reset();
    fs::remove_all(HostDataDir());
    mgr = &Create(suffix);
    LogCapture::Get().Clear();
    mgr->Enqueue(QueueType::DEFERRED, Make("IMG_9", "4", AssetType::AIGC), true);
    const std::string third = mgr->GetAssetPath("IMG_9", PublishState::PROCESSED);
    EXPECT_NE(third, earlier);
    EXPECT_NE(third, second);
    EXPECT_FALSE(fs::exists(third));
    EXPECT_EQ(LogCapture::Get().Count("asset [IMG_9] would overwrite the picture"), 2u);
}

// A start after a crash or a power cut: capture files whose photo is finished or deleted go, a
// capture file whose row was lost becomes a photo again, a row whose picture was published but not
// marked is escaped again (so the host is surely told), and nothing else is touched. A second start finds nothing more
// to do.
TEST_F(AssetMgrTest, StartReconcilesCaptureFilesWithTheTable)
{
    fs::create_directories(HostDataDir());
    fs::create_directories(DocumentsCameraDir());
    const std::string docs = DocumentsCameraDir() + "/";
    const std::string dcim = PhotoDir();
    {
        AssetDatabase seed(DatabasePath(), 1);
        for (const char* name : {"KEPT", "DONE", "GONE", "SENT"}) {
            ASSERT_TRUE(seed.Insert(name, "1", AssetType::COMMON, false));
            ASSERT_TRUE(seed.UpdateQuality(name, AssetQuality::LOW));
        }
        // Its picture was saved, and the life ended before its row said so.
        ASSERT_TRUE(seed.Insert("HALF", "1", AssetType::COMMON, false));
        ASSERT_TRUE(seed.UpdateProcessState("DONE"));
        ASSERT_TRUE(seed.UpdateCancelState("GONE"));
        ASSERT_TRUE(seed.UpdateProcessState("GONE"));
        // Double publish, escaped: its original was published and its row marked.
        for (const char* name : {"ESC", "ESCLINK"}) {
            ASSERT_TRUE(seed.Insert(name, "1", AssetType::COMMON, true));
            ASSERT_TRUE(seed.UpdateQuality(name, AssetQuality::LOW));
            ASSERT_TRUE(seed.UpdateProcessState(name));
        }
    }
    // clang-format off
    const struct {
        std::string path;
        std::string content;
        bool kept;
    } files[] = {
        {docs + ".KEPT.tmp",             kWholeJpeg,    true},   // its row is unfinished
        {docs + ".HALF.tmp",             kWholeJpeg,    true},   // its row has no picture yet
        {docs + ".DONE.tmp",             kWholeJpeg,    false},  // processed and published
        {dcim + "DONE.jpg",              kWholeJpeg,    true},
        {docs + ".GONE.tmp",             kWholeJpeg,    false},  // deleted by the user
        {dcim + "SENT.jpg",              kWholeJpeg,    true},   // published, row not marked
        {docs + ".ESC_ENHANCE001.tmp",   kWholeJpeg,    false},  // the hidden copy of an escaped photo
        {dcim + "ESC_ORIG.jpg",          kWholeJpeg,    true},
        {dcim + "ESCLINK_ORIG.jpg",      kWholeJpeg,    true},
        {docs + ".PUB.tmp",              kWholeJpeg,    false},  // no row, published: the host may not know
        {dcim + "PUB.jpg",               kWholeJpeg,    true},
        {dcim + ".PUB2.tmp",             kWholeJpeg,    false},  // no row, published, in the photo directory
        {dcim + "PUB2.jpg",              kWholeJpeg,    true},
        {docs + ".LOST.tmp",             kWholeJpeg,    true},   // no row, not published: registered again
        {docs + ".LOST_ENHANCE001.tmp",  kWholeJpeg,    true},   // another photo, not LOST of double publish
        {docs + ".DBL_ENHANCE001.tmp",   kWholeJpeg,    true},   // the same, double publish
        {docs + ".TORN.tmp",             kWholeJpeg,    true},   // its published picture is torn
        {dcim + "TORN.jpg",              "\xFF\xD8",    true},
        {dcim + ".ALIEN.tmp",            "user's",      true},   // not in the capture directory
        {docs + ".TEXT.tmp",             "user's",      true},   // not a picture
        {docs + "notes.tmp",             "user's",      true},   // not a hidden capture file
        {docs + "target",                kWholeJpeg,    true},
    };
    // clang-format on
    for (const auto& file : files) {
        WriteFile(file.path, file.content);
    }
    WriteFile(dcim + "LINK.jpg", kWholeJpeg);
    fs::create_symlink(docs + "target", docs + ".LINK.tmp");  // a link is never swept
    fs::create_symlink(docs + "target", docs + ".ESCLINK_ENHANCE001.tmp");

    AssetMgr* mgr = &Create();
    std::vector<QueueState> reported;
    mgr->Rebuild([&](QueueState state) { reported.push_back(state); });
    for (const auto& file : files) {
        EXPECT_EQ(fs::exists(file.path), file.kept) << file.path;
    }
    EXPECT_TRUE(fs::is_symlink(docs + ".LINK.tmp"));
    EXPECT_TRUE(fs::is_symlink(docs + ".ESCLINK_ENHANCE001.tmp"));
    EXPECT_TRUE(LogCapture::Get().Contains("copy " + docs + ".ESC_ENHANCE001.tmp of the photo [ESC] escaped as " +
                                           dcim + "ESC_ORIG.jpg removed"));
    EXPECT_EQ(ReadFile(dcim + "SENT.jpg"), kWholeJpeg);
    EXPECT_TRUE(
        LogCapture::Get().Contains("asset [SENT] was published as " + dcim + "SENT.jpg, the host is told again"));
    EXPECT_TRUE(LogCapture::Get().Contains("capture file " + docs + ".GONE.tmp of the deleted photo [GONE] removed"));
    EXPECT_TRUE(LogCapture::Get().Contains("capture file " + docs + ".DONE.tmp of the photo [DONE] published as " +
                                           dcim + "DONE.jpg removed"));
    EXPECT_TRUE(LogCapture::Get().Contains("capture file " + docs +
                                           ".LOST.tmp has no row and was not published, registered "
                                           "again as [LOST]"));

    const std::vector<std::string> queued = {"HALF", "KEPT", "LOST", "LOST_ENHANCE001", "TORN"};
    const auto check = [&](AssetMgr& m) {
        for (const std::string& name : queued) {
            EXPECT_TRUE(m.IsAssetExist(name)) << name;
            EXPECT_EQ(m.GetAssetPath(name), docs + "." + name + ".tmp");
            EXPECT_EQ(m.GetAssetPath(name, PublishState::PROCESSED), dcim + name + ".jpg");
        }
        ASSERT_TRUE(m.IsAssetExist("DBL"));
        EXPECT_TRUE(m.Retrieval(QueueType::DEFERRED, "DBL")->isDoublePublish);
        EXPECT_EQ(m.GetAssetPath("DBL"), docs + ".DBL_ENHANCE001.tmp");
        EXPECT_EQ(m.GetAssetPath("DBL", PublishState::PROCESSED), dcim + "DBL_ENHANCE001.jpg");
        // Queued to be escaped: the escape keeps the picture and tells the host.
        ASSERT_TRUE(m.IsAssetExist("SENT"));
        EXPECT_EQ(m.Retrieval(QueueType::DEFERRED, "SENT")->quality, AssetQuality::LOW);
        EXPECT_EQ(m.GetAssetPath("SENT", PublishState::PROCESSED), dcim + "SENT.jpg");
        // Its insert never landed, so nothing says the host was told: registered again to be escaped.
        ASSERT_TRUE(m.IsAssetExist("PUB"));
        EXPECT_EQ(m.Retrieval(QueueType::DEFERRED, "PUB")->quality, AssetQuality::LOW);
        EXPECT_EQ(m.GetAssetPath("PUB", PublishState::PROCESSED), dcim + "PUB.jpg");
        std::vector<std::string> rows;
        for (const AssetMsg& row : Rows()) {
            rows.push_back(row.name);
            EXPECT_NE(row.quality, AssetQuality::EMPTY) << row.name;
        }
        std::sort(rows.begin(), rows.end());
        EXPECT_EQ(rows,
                  (std::vector<std::string>{"DBL", "HALF", "KEPT", "LOST", "LOST_ENHANCE001", "PUB", "SENT", "TORN"}));
        EXPECT_EQ(m.Retrieval(QueueType::DEFERRED, "HALF")->quality, AssetQuality::LOW);
    };
    check(*mgr);
    EXPECT_EQ(reported.front(), QueueState::REBUILD_DOING);
    EXPECT_EQ(std::count(reported.begin(), reported.end(), QueueState::ADD_QUEUE_TASK), 8);
    EXPECT_EQ(reported.back(), QueueState::REBUILD_DONE);

    mgr_.reset();
    LogCapture::Get().Clear();
    mgr = &Create();
    mgr->Rebuild(nullptr);
    for (const auto& file : files) {
        EXPECT_EQ(fs::exists(file.path), file.kept) << file.path;
    }
    EXPECT_EQ(LogCapture::Get().Count("registered again"), 0u);
    check(*mgr);
}

// The capture side announces a name once more after the photo finished in this round (published or
// deleted), with an Assemble, or the round's RemoveIf, or neither in between: the photo stays one
// finished record with one row, nothing waits for a picture, the repeated delivery gets no path (a
// double-publish original is not written and published again) and the round's clean-up empties
// the queues. Once the round ended (its rows deleted), the name may be a new photo's.
TEST_F(AssetMgrTest, NameRegisteredAgainInTheRoundThatFinishedItStaysFinished)
{
    enum class Between { NOTHING, ASSEMBLE, REMOVE_IF };
    for (const bool isDouble : {false, true}) {
        for (const Between between : {Between::NOTHING, Between::ASSEMBLE, Between::REMOVE_IF}) {
            const bool assembled = between != Between::NOTHING;
            SCOPED_TRACE(std::string(isDouble ? "double publish" : "single publish") +
                         ", between: " + std::to_string(static_cast<int>(between)));
            fs::remove_all(HostDataDir());
            AssetMgr& mgr = Create();
            mgr.Enqueue(QueueType::DEFERRED, Make("IMG_1", "1", AssetType::COMMON, isDouble), true);
            std::string first, second;
            bool doublePath = false;
            mgr.GenerateAssetPath("IMG_1", first, second, doublePath);
            WriteFile(isDouble ? second : first, kWholeJpeg);
            mgr.Update("IMG_1", AssetQuality::LOW);
            mgr.Assemble();
            AssetMsg* msg = mgr.Dequeue(QueueType::DEFERRED);
            ASSERT_NE(msg, nullptr);
            mgr.Update("IMG_1", AssetStage::DESTROY);
            mgr.UpdateDBProcessState("IMG_1");
            if (assembled) {
                mgr.Assemble();
            }
            if (between == Between::REMOVE_IF) {
                ASSERT_EQ(mgr.RemoveIf(), 0);
            }
            LogCapture::Get().Clear();

            mgr.Enqueue(QueueType::DEFERRED, Make("IMG_1", "1", AssetType::COMMON, isDouble), true);
            EXPECT_TRUE(LogCapture::Get().Contains(
                "enqueue refused, asset [IMG_1] was finished in this round and is registered again"));
            EXPECT_FALSE(mgr.IsAssetExist("IMG_1"));
            EXPECT_TRUE(Rows().empty()) << "a second row for the name";
            mgr.GenerateAssetPath("IMG_1", first, second, doublePath);
            EXPECT_TRUE(first.empty());
            EXPECT_TRUE(second.empty());
            mgr.Update("IMG_1", AssetQuality::LOW);
            mgr.Assemble();
            EXPECT_EQ(mgr.Dequeue(QueueType::DEFERRED), nullptr);
            EXPECT_EQ(mgr.RemoveIf(), 0) << "a record of the name still waits for its picture";
            mgr.DeleteDBAsset();
            mgr.Enqueue(QueueType::DEFERRED, Make("IMG_1", "5", AssetType::COMMON, isDouble), true);
            EXPECT_TRUE(mgr.IsAssetExist("IMG_1")) << "a photo of the next round";
            mgr_.reset();
        }
    }
}

// At start-up the capture side announces, before the rebuild reads the table, a photo whose row an
// earlier life left: the photo keeps its one row and one record, and the record takes what the row
// knows. A deleted photo stays deleted; one whose picture is on disk is processed in this life.
TEST_F(AssetMgrTest, NameRegisteredAgainBeforeTheRebuildKeepsItsOneRow)
{
    // clang-format off
    const struct {
        const char* label;
        AssetQuality rowQuality;
        bool deleted;
        bool skipped;          // and marked processed, its capture file gone
        bool published;        // its capture file moved to its published place, the row not marked
        AssetQuality quality;  // the record's after the rebuild
        AssetQuality rowAfter;
    } cases[] = {
        {"picture in the row",             AssetQuality::LOW,   false, false, false, AssetQuality::LOW, AssetQuality::LOW},
        {"deleted before the restart",     AssetQuality::LOW,   true,  false, false, AssetQuality::LOW, AssetQuality::LOW},
        {"deleted and skipped",            AssetQuality::LOW,   true,  true,  false, AssetQuality::LOW, AssetQuality::EMPTY},
        {"picture saved, row not updated", AssetQuality::EMPTY, false, false, false, AssetQuality::LOW, AssetQuality::LOW},
        {"published, row not marked",      AssetQuality::LOW,   false, false, true,  AssetQuality::LOW, AssetQuality::LOW},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(HostDataDir());
        fs::create_directories(HostDataDir());
        fs::create_directories(DocumentsCameraDir());
        {
            AssetDatabase seed(DatabasePath(), 1);
            ASSERT_TRUE(seed.Insert("IMG_1", "1", AssetType::COMMON, false));
            if (c.rowQuality != AssetQuality::EMPTY) {
                ASSERT_TRUE(seed.UpdateQuality("IMG_1", c.rowQuality));
            }
            if (c.deleted) {
                ASSERT_TRUE(seed.UpdateCancelState("IMG_1"));
            }
            if (c.skipped) {
                ASSERT_TRUE(seed.UpdateProcessState("IMG_1"));
            }
        }
        const std::string capture = DocumentsCameraDir() + "/.IMG_1.tmp";
        const std::string published = PhotoDir() + "IMG_1.jpg";
        fs::remove(capture);
        fs::remove(published);
        WriteFile(c.skipped || c.published ? published : capture, kWholeJpeg);
        if (c.skipped) {
            fs::remove(published);
        }
        AssetMgr& mgr = Create();
        mgr.Enqueue(QueueType::DEFERRED, Make("IMG_1", "1"), true);
        std::vector<QueueState> reported;
        mgr.Rebuild([&](QueueState state) { reported.push_back(state); });

        EXPECT_EQ(std::count(reported.begin(), reported.end(), QueueState::ADD_QUEUE_TASK), 0)
            << "counted once, by its registration";
        ASSERT_TRUE(mgr.WaitForRowsForTesting(std::chrono::seconds(30)));
        const std::vector<AssetMsg> rows = Rows();
        ASSERT_EQ(rows.size(), 1u) << "one name, one row";
        EXPECT_EQ(rows[0].isCancel, c.deleted);
        EXPECT_EQ(rows[0].quality, c.rowAfter);
        EXPECT_EQ(mgr.GetAssetPath("IMG_1"), capture);
        EXPECT_EQ(mgr.GetAssetPath("IMG_1", PublishState::PROCESSED), published);
        AssetMsg* msg = mgr.Dequeue(QueueType::DEFERRED);
        ASSERT_NE(msg, nullptr) << "not processed in this life";
        EXPECT_EQ(msg->name, "IMG_1");
        EXPECT_EQ(msg->quality, c.quality);
        EXPECT_EQ(msg->isCancel, c.deleted);
        EXPECT_EQ(msg->rollbackCount, 1);
        mgr.Update("IMG_1", AssetStage::DESTROY);
        EXPECT_EQ(mgr.RemoveIf(), 0);
        mgr_.reset();
    }
}
