/*
 * Checks the SQLite wrapper Connection, and the pool that holds such connections, mostly against a
 * small table in a real file. Statements take two routes: plain text, or a shape with placeholders
 * plus a list of values, whose prepared form is kept for the next call. A recurring pattern is to
 * make a statement fail and then show that the same handle still works and that a second
 * connection can take the write lock. Other tests close and reopen the handle, because statements
 * kept prepared must not outlive it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TempRoot.h"
#include "asset/orm/Connection.h"
#include "asset/orm/ConnectionPool.h"
#include "support/LogCapture.h"

using kelvora_test::LogCapture;
using qv::orm::Connection;
using qv::orm::ConnectionPool;
using qv::orm::Value;

namespace {

constexpr const char* kTag = "Kelvora_Orm";

// Gives a test an open connection and a table t whose NOT NULL column v is a ready way to provoke
// a constraint failure. The file is new, so row ids start at 1.
class ConnectionTest : public TempRootTest {
protected:
    void SetUp() override
    {
        TempRootTest::SetUp();
        path_ = DatabasePath("orm.db");
        ASSERT_TRUE(conn_.connect(path_, 1));
        ASSERT_TRUE(conn_.execute(
            "create table if not exists t (id INTEGER PRIMARY KEY AUTOINCREMENT, v INTEGER NOT NULL, s TEXT, d REAL)"));
        // Cleared after the table is made, so the counts see only what the test itself logs.
        LogCapture::Get().Clear();
    }

    std::string path_;
    Connection conn_;
};

}  // namespace

TEST(ConnectionQuote, WrapsEachDottedPartInBackticks)
{
    struct Case {
        std::string name;
        std::string quoted;
    };
    // An empty part in the middle is kept as an empty pair of backticks, while a trailing dot adds
    // no part.
    const Case cases[] = {
        {"name", "`name`"}, {"main.asset", "`main`.`asset`"}, {"a..b", "`a`.``.`b`"},
        {"a.", "`a`"},      {"we`ird", "`we`ird`"},
    };
    // Never connected: quoting works on the text alone.
    Connection conn;
    for (const auto& c : cases) {
        EXPECT_EQ(conn.quote(c.name), c.quoted) << c.name;
    }
}

TEST_F(ConnectionTest, ConnectToMissingDirectoryTriesEachAttemptThenFails)
{
    Connection conn;
    EXPECT_FALSE(conn.connect(root_ + "/no/such/dir/x.db", 3));
    // Three attempts are numbered 0 to 2, and code 14 is SQLite's CANTOPEN. The closing message
    // comes once, after the last attempt, not once for each.
    for (int idx = 0; idx < 3; idx++) {
        EXPECT_EQ(LogCapture::Get().Count(kTag, "connect: idx " + std::to_string(idx) + ", ret code 14"), 1u);
    }
    EXPECT_EQ(LogCapture::Get().Count(kTag, "connect: idx 3"), 0u);
    EXPECT_EQ(LogCapture::Get().Count(kTag, "connect: Can't open database: unable to open database file"), 1u);
}

TEST_F(ConnectionTest, ExecuteLogsEveryStatementButTableCreation)
{
    EXPECT_TRUE(conn_.execute("create table if not exists u (x INTEGER)"));
    EXPECT_FALSE(LogCapture::Get().Contains("execute sql"));
    EXPECT_TRUE(conn_.execute("insert into t (v) values (1)"));
    EXPECT_EQ(LogCapture::Get().Count(kTag, "execute: execute sql => insert into t (v) values (1)"), 1u);
}

TEST_F(ConnectionTest, FailedStatementLeavesNoTransactionOrLockBehind)
{
    struct Case {
        std::string sql;
        std::string error;
    };
    // The cases fail at different stages: a constraint while running, a syntax error while
    // preparing, an overflow while running, and a NUL that is refused. The overflow takes the
    // absolute value of the smallest 64-bit integer, which has no positive counterpart.
    const Case cases[] = {
        {"insert into t (v) values (NULL)", "execute: Abort due to constraint violation!"},
        {"insert into t (v) valuez (1)", "execute: sqlite3_prepare_v2 error, 1"},
        {"insert into t (v) values (abs(-9223372036854775807 - 1))", "execute: ret code 1"},
        {std::string("insert into t (v, s) values (1, 'a") + '\0' + "b')",
         "execute: statement holds a NUL byte, refused"},
    };
    Connection other;
    ASSERT_TRUE(other.connect(path_, 1));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        LogCapture::Get().Clear();
        EXPECT_FALSE(conn_.execute(c.sql));
        EXPECT_EQ(LogCapture::Get().Count(kTag, c.error), 1u);
        // A transaction left open by the failure would make this insert's own BEGIN fail.
        EXPECT_GT(conn_.insert("insert into t (v) values (7)"), 0);
        // Another connection gets the write lock at once: nothing is left held.
        ASSERT_TRUE(other.BEGIN());
        ASSERT_TRUE(other.COMMIT());
    }
    // One row for each of the four cases, all from the inserts of 7; the failed statements added
    // nothing.
    EXPECT_EQ(conn_.fetchOne("select count(*) as n from t")["n"].toInt(), 4);
    EXPECT_EQ(conn_.fetchOne("select count(*) as n from t where v <> 7")["n"].toInt(), 0);
}

// Another connection holding the write lock for ever holds no caller for ever: the statement gives
// up after its bounded wait, says why, and the handle takes the next statement once the lock is gone.
TEST_F(ConnectionTest, ALockHeldByAnotherConnectionFailsTheStatementAsBusy)
{
    // IMMEDIATE takes the write lock but lets others read, while EXCLUSIVE shuts out readers too
    // in rollback-journal mode. The statement has to report busy in both.
    for (const char* begin : {"BEGIN IMMEDIATE;", "BEGIN EXCLUSIVE;"}) {
        SCOPED_TRACE(begin);
        Connection holder;
        ASSERT_TRUE(holder.connect(path_, 1));
        ASSERT_TRUE(holder.pragma(begin));
        EXPECT_FALSE(conn_.execute("insert into t (v) values (1)"));
        EXPECT_TRUE(conn_.LastFailureIsBusy());
        EXPECT_FALSE(conn_.LastFailureIsDamage());
        EXPECT_EQ(conn_.LastFailureReason(), "database is locked (code 5, extended 5)");
        // Ends the holder's transaction, after which the same connection inserts without being
        // reopened.
        ASSERT_TRUE(holder.pragma("COMMIT;"));
        EXPECT_GT(conn_.insert("insert into t (v) values (2)"), 0);
    }
    // The insert that timed out was dropped, not carried out once the lock was free.
    EXPECT_EQ(conn_.fetchOne("select count(*) as n from t where v = 1")["n"].toInt(), 0);
}

TEST_F(ConnectionTest, FetchEachHandsOverEveryRowByColumn)
{
    ASSERT_TRUE(conn_.execute("insert into t (v, s, d) values (5, '12abc', 2.5)"));
    ASSERT_TRUE(conn_.execute("insert into t (v) values (-6)"));
    std::vector<std::vector<int32_t>> ints;
    ASSERT_TRUE(conn_.fetchEach("select v, s, d from t order by id", [&ints](const qv::orm::RowView& row) {
        // A failed ASSERT here returns from the callback only, not from the test.
        ASSERT_EQ(row.Count(), 3);
        EXPECT_STREQ(row.Name(0), "v");
        ints.push_back({row.Int(0), row.Int(1), row.Int(2)});
    }));
    EXPECT_EQ(ints, (std::vector<std::vector<int32_t>>{{5, 12, 2}, {-6, 0, 0}}));  // atoi of the text; NULL is 0
    // The query cannot be prepared, so the callback must not run even once.
    EXPECT_FALSE(conn_.fetchEach("select * from missing", [](const qv::orm::RowView&) { ADD_FAILURE(); }));
}

TEST_F(ConnectionTest, ShapedStatementsBindTheirValuesAndLogTheWrittenOutText)
{
    // The shape has a placeholder where the written-out statement has a value. The bound values go
    // into the table; the written-out text is what the log shows.
    const std::string shape = "insert into t (v, s) values (?,?)";
    const Value seven(7);
    const Value quoted("it's");
    // The values are passed as pointers, so the objects must live until the call returns. The
    // result is the new row id.
    EXPECT_EQ(
        conn_.insert("insert into t (v, s) values (7,'it''s')", shape, std::vector<const Value*>{&seven, &quoted}), 1);
    EXPECT_EQ(LogCapture::Get().Count(kTag, "execute: execute sql => insert into t (v, s) values (7,'it''s')"), 1u);
    // The kept statement runs again with the new values, none of the old ones left bound.
    const Value minus(-8);
    const Value empty("");
    EXPECT_EQ(conn_.insert("insert into t (v, s) values (-8,'')", shape, std::vector<const Value*>{&minus, &empty}), 2);
    // typeof tells how SQLite stored a value, so this proves that numbers were bound as integers
    // and text as text. The empty string must be text as well, not NULL.
    const auto rows = conn_.fetchAll("select v, typeof(v) as tv, s, typeof(s) as ts from t order by id");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].at("v").toInt(), 7);
    EXPECT_EQ(rows[0].at("tv").toString(), "integer");
    EXPECT_EQ(rows[0].at("s").toString(), "it's");
    EXPECT_EQ(rows[0].at("ts").toString(), "text");
    EXPECT_EQ(rows[1].at("v").toInt(), -8);
    EXPECT_EQ(rows[1].at("s").toString(), "");
    EXPECT_EQ(rows[1].at("ts").toString(), "text");
}

TEST_F(ConnectionTest, FailedShapedStatementLeavesNoTransactionOrLockBehind)
{
    // Takes id 1, so that the first case collides with it. This is the one row other than 7 that
    // is counted at the end.
    ASSERT_EQ(conn_.insert("insert into t (id, v) values (1, 1)"), 1);
    struct Case {
        std::string sql;
        std::string shape;
        std::vector<Value> values;
        std::string error;
    };
    // Beyond the failures of plain statements, two are about binding: two values for a single
    // placeholder give code 25, and a floating-point value gives code 20.
    const Case cases[] = {
        {"insert into t (id, v) values (1,2)",
         "insert into t (id, v) values (?,?)",
         {1, 2},
         "execute: Abort due to constraint violation!"},
        {"insert into t (v) valuez (1)", "insert into t (v) valuez (?)", {1}, "execute: sqlite3_prepare_v2 error, 1"},
        {"insert into t (v) values (1)", "insert into t (v) values (?)", {1, 2}, "execute: ret code 25"},   // RANGE
        {"insert into t (v) values (0.5)", "insert into t (v) values (?)", {0.5}, "execute: ret code 20"},  // MISMATCH
        {std::string("insert into t (v, s) values (1,'a") + '\0' + "b')",
         "insert into t (v, s) values (?,?)",
         {1, std::string("a") + '\0' + "b"},
         "execute: statement holds a NUL byte, refused"},
    };
    Connection other;
    ASSERT_TRUE(other.connect(path_, 1));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        LogCapture::Get().Clear();
        // These pointers lead into the case's own values, which live as long as the array does.
        std::vector<const Value*> parameters;
        for (const Value& value : c.values) {
            parameters.push_back(&value);
        }
        EXPECT_EQ(conn_.insert(c.sql, c.shape, parameters), -1);
        EXPECT_EQ(LogCapture::Get().Count(kTag, c.error), 1u);
        const Value seven(7);
        // The same shape is used after each failure, also after the cases that failed with this
        // very shape, so its kept statement must still be usable.
        EXPECT_GT(conn_.insert("insert into t (v) values (7)", "insert into t (v) values (?)",
                               std::vector<const Value*>{&seven}),
                  0);
        // Another connection gets the write lock at once: nothing is left held.
        ASSERT_TRUE(other.BEGIN());
        ASSERT_TRUE(other.COMMIT());
    }
    EXPECT_EQ(conn_.fetchOne("select count(*) as n from t where v <> 7")["n"].toInt(), 1);
    // One row for each of the five cases.
    EXPECT_EQ(conn_.fetchOne("select count(*) as n from t where v = 7")["n"].toInt(), 5);
}

// Kept statements belong to the handle they were prepared for: more shapes than a connection
// keeps, then a close, must leave none of them behind, and none may be used on the next handle.
TEST_F(ConnectionTest, KeptShapedStatementsLetTheHandleCloseAndReopen)
{
    constexpr int kShapes = 20;
    const auto run = [this](int shape) {
        const Value v(shape);
        // The alias makes each shape a different text: number 3 becomes "insert into t (v) select
        // ? as c3" and needs a prepared statement of its own.
        const std::string alias = "c" + std::to_string(shape);
        return conn_.insert("insert into t (v) select " + std::to_string(shape) + " as " + alias,
                            "insert into t (v) select ? as " + alias, std::vector<const Value*>{&v});
    };
    // The second round asks for the same shapes again, by which time some were dropped to make
    // room and have to be prepared anew.
    for (int round = 0; round < 2; round++) {
        for (int shape = 0; shape < kShapes; shape++) {
            ASSERT_GT(run(shape), 0) << shape;
        }
    }
    EXPECT_EQ(conn_.close(), 0);  // SQLITE_OK: no statement left unfinalized
    ASSERT_TRUE(conn_.connect(path_, 1));
    // This shape was the last one used before the close, so a statement wrongly kept from the old
    // handle would be picked up here.
    ASSERT_GT(run(kShapes - 1), 0);
    ASSERT_TRUE(conn_.reconnect());
    ASSERT_GT(run(kShapes - 1), 0);
    EXPECT_EQ(conn_.fetchOne("select count(*) as n from t")["n"].toInt(), 2 * kShapes + 2);
    // The numbers 0 to 19 add up to 190, twice that is 380, and the two later runs of 19 bring it
    // to 418.
    EXPECT_EQ(conn_.fetchOne("select sum(v) as n from t")["n"].toInt(), (kShapes - 1) * kShapes + 2 * (kShapes - 1));
}

TEST_F(ConnectionTest, InsertReturnsTheNewRowId)
{
    EXPECT_EQ(conn_.insert("insert into t (v) values (10)"), 1);
    EXPECT_EQ(conn_.insert("insert into t (v) values (11)"), 2);
    // A row id is positive here, so -1 cannot be mistaken for one.
    EXPECT_EQ(conn_.insert("insert into t (v) values (NULL)"), -1);
}

TEST_F(ConnectionTest, FetchAllMapsColumnsByNameAndStorageClass)
{
    // An empty table gives the same empty result as a failed query; only the log tells them apart.
    EXPECT_TRUE(conn_.fetchAll("select * from t").empty());
    ASSERT_TRUE(conn_.execute("insert into t (v, s, d) values (5, 'five', 0.5)"));
    ASSERT_TRUE(conn_.execute("insert into t (v) values (-6)"));

    auto rows = conn_.fetchAll("select * from t");
    ASSERT_EQ(rows.size(), 2u);
    // The type of a Value follows what the row holds, so s is a String in the first row and null
    // in the second.
    EXPECT_EQ(rows[0]["id"].type(), Value::Int);
    EXPECT_EQ(rows[0]["v"].toString(), "5");
    EXPECT_EQ(rows[0]["s"].type(), Value::String);
    EXPECT_EQ(rows[0]["s"].toString(), "five");
    EXPECT_EQ(rows[0]["d"].type(), Value::Double);
    EXPECT_EQ(rows[0]["d"].toString(), "0.5");
    EXPECT_EQ(rows[1]["v"].toString(), "-6");
    EXPECT_TRUE(rows[1]["s"].isNull());
    EXPECT_TRUE(rows[1]["d"].isNull());
    // The query ran twice, once on the empty table and once on the filled one.
    EXPECT_EQ(LogCapture::Get().Count(kTag, "fetchAll: execute sql => select * from t"), 2u);
}

TEST_F(ConnectionTest, FetchOneKeepsTheLastRow)
{
    for (int v : {1, 2, 3}) {
        ASSERT_TRUE(conn_.execute("insert into t (v) values (" + std::to_string(v) + ")"));
    }
    // Each row replaces the one before it, so of 1, 2 and 3 the result is 3. A caller that wants a
    // certain row has to make the query return only that one.
    auto row = conn_.fetchOne("select v from t order by id");
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(row["v"].toInt(), 3);
    EXPECT_EQ(LogCapture::Get().Count(kTag, "fetchOne: execute sql => select v from t order by id"), 1u);
}

TEST_F(ConnectionTest, FailedQueriesGiveEmptyResults)
{
    // The two values serve the overflow below: with 0 the absolute value is 9223372036854775807,
    // which still fits, and with 1 it is one more, which does not.
    ASSERT_TRUE(conn_.execute("insert into t (v) values (0)"));
    ASSERT_TRUE(conn_.execute("insert into t (v) values (1)"));
    EXPECT_TRUE(conn_.fetchAll("select * from missing").empty());
    EXPECT_TRUE(conn_.fetchOne("select * from missing").empty());
    EXPECT_EQ(LogCapture::Get().Count(kTag, "fetchAll: sqlite3_prepare_v2 error"), 1u);
    EXPECT_EQ(LogCapture::Get().Count(kTag, "fetchOne: sqlite3_prepare_v2 error"), 1u);
    // A step that fails after the first row drops the rows already read.
    EXPECT_TRUE(conn_.fetchAll("select v, abs(-9223372036854775807 - v) from t order by v").empty());
    EXPECT_EQ(LogCapture::Get().Count(kTag, "fetchAll: ret code 1"), 1u);
    EXPECT_TRUE(conn_.fetchAll(std::string("select * from t where s = 'a") + '\0' + "'").empty());
    EXPECT_EQ(LogCapture::Get().Count(kTag, "fetchAll: statement holds a NUL byte, refused"), 1u);
}

TEST_F(ConnectionTest, ReconnectOpensTheSamePathAgain)
{
    ASSERT_TRUE(conn_.execute("insert into t (v) values (9)"));
    // No path is passed: the connection remembers the one it was given, and the row is read back
    // from that file.
    ASSERT_TRUE(conn_.reconnect());
    EXPECT_EQ(conn_.fetchOne("select v from t")["v"].toInt(), 9);
}

// The transaction statements stay prepared between calls; they must not keep a handle from
// closing, nor outlive the handle they were prepared for.
TEST_F(ConnectionTest, KeptTransactionStatementsLetTheHandleCloseAndReopen)
{
    // A successful and a failing execute together use the begin, commit and rollback statements,
    // so all three are kept when the reconnect comes.
    ASSERT_TRUE(conn_.execute("insert into t (v) values (1)"));
    EXPECT_FALSE(conn_.execute("insert into t (v) values (NULL)"));  // the kept ROLLBACK runs as well
    ASSERT_TRUE(conn_.reconnect());
    ASSERT_TRUE(conn_.execute("insert into t (v) values (2)"));
    // Runs the pair directly on the new handle, where statements left from the old one would be
    // invalid.
    ASSERT_TRUE(conn_.BEGIN());
    ASSERT_TRUE(conn_.COMMIT());
    EXPECT_EQ(conn_.close(), 0);  // SQLITE_OK: no statement left unfinalized
    ASSERT_TRUE(conn_.connect(path_, 1));
    // The rows with 1 and 2 remain; the NULL one was rolled back.
    EXPECT_EQ(conn_.fetchOne("select count(*) as n from t")["n"].toInt(), 2);
}

TEST(ConnectionPool, HandsOutIdleConnectionsFirstInFirstOut)
{
    ConnectionPool pool;
    // An empty pool answers with null at once, so a caller has to check.
    EXPECT_EQ(pool.Get(), nullptr);
    // Put hands the connection over to the pool and Get hands it out again. Whatever is out when
    // the pool goes is the caller's to put back or delete.
    auto* a = new Connection();
    auto* b = new Connection();
    pool.Put(a);
    pool.Put(b);
    EXPECT_EQ(pool.GetIdleSize(), 2);
    EXPECT_EQ(pool.Get(), a);
    EXPECT_EQ(pool.Get(), b);
    EXPECT_EQ(pool.Get(), nullptr);
    // Returned in reverse order, so the next one out is b: the order follows the returns, not the
    // creation.
    pool.Put(b);
    pool.Put(a);
    EXPECT_EQ(pool.Get(), b);
    // With a still inside, this puts both back in the pool's care; without it b would leak.
    pool.Put(b);
    // The pool deletes what it still holds when it goes.
}
