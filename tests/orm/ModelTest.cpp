/*
 * Checks the SQL that models build and the rows it leaves in a real SQLite file. Conditions from
 * where and values from set collect in a model until update, remove, save or select turns them
 * into a statement, which the connection logs. LoggedStatements reads that text back from the
 * captured log, so a test must clear the log right before the call it wants to see. AssetTab is
 * tested through the fixture's connection, while Note works on a small table that its tests create
 * themselves, or on no database at all.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "TempRoot.h"
#include "asset/orm/AssetTab.h"
#include "asset/orm/Connection.h"
#include "asset/orm/Model.h"
#include "support/LogCapture.h"

using kelvora_test::LogCapture;
using KelvoraNative::AssetTab;
using qv::orm::Connection;
using qv::orm::Value;

namespace {

constexpr const char* kTag = "Kelvora_Orm";
// Precedes the statement text in a log line, whichever connection method wrote it.
constexpr const char* kSqlMark = "execute sql => ";

// A small table whose paging and ordering fields a test can set.
class Note : public qv::orm::Model<Note> {
public:
    explicit Note(Connection* connection) : Model(connection) {}
    std::string Table() const override { return "note"; }
    // Writes the paging fields directly, so that the clause builder can be tested with chosen
    // values.
    void PageForTesting(int32_t limit, int32_t offset)
    {
        limit_ = limit;
        offset_ = offset;
    }
    void OrderForTesting(std::vector<std::string> orders) { orders_ = std::move(orders); }
};

// The statements the connection logged since the capture was cleared.
std::vector<std::string> LoggedStatements()
{
    std::vector<std::string> statements;
    for (const auto& line : LogCapture::Get().Lines()) {
        // Keeps what follows the marker: "execute: execute sql => delete from x" yields "delete
        // from x". Lines without it, such as error messages, are passed over.
        auto mark = line.text.find(kSqlMark);
        if (line.tag == kTag && mark != std::string::npos) {
            statements.push_back(line.text.substr(mark + std::string(kSqlMark).size()));
        }
    }
    return statements;
}

class ModelTest : public TempRootTest {
protected:
    // A fresh asset table holding one row, id 5, named IMG_1.
    void OpenAssetTable(const std::string& file)
    {
        // Replaces and destroys the connection of an earlier call, so a model made on that one
        // must be gone by now.
        conn_ = std::make_unique<Connection>();
        ASSERT_TRUE(conn_->connect(DatabasePath(file), 1));
        ASSERT_TRUE(conn_->execute(AssetTab(conn_.get()).createSql()));
        // The reserve columns are left out and therefore hold NULL, which a later test reads back.
        ASSERT_TRUE(conn_->execute(
            "insert into asset_release_table_v1 (id, name, timestamp, type, quality, is_processed, "
            "rollback_count, is_cancel, is_double_publish) values (5, 'IMG_1', 't0', 1, 0, 0, 0, 0, 0)"));
        // Keeps the insert above out of LoggedStatements.
        LogCapture::Get().Clear();
    }

    // Held by pointer because one test opens a new database for each of its cases.
    std::unique_ptr<Connection> conn_;
};

}  // namespace

TEST_F(ModelTest, StatementTexts)
{
    struct Case {
        const char* what;
        // Returns whether the operation succeeded; the select cases return whether they found the
        // one row instead.
        std::function<bool(AssetTab&)> run;
        std::string sql;
    };
    const std::vector<Case> cases = {
        {"update by name",
         [](AssetTab& t) {
             return t.where("name", "=", "IMG_1")->update({{"quality", 2}});
         },
         "update `asset_release_table_v1` set `quality` = 2 where `name` = 'IMG_1'"},
        {"single quote doubled",
         [](AssetTab& t) {
             return t.where("name", "=", "O'Brien")->update({{"is_cancel", 1}});
         },
         "update `asset_release_table_v1` set `is_cancel` = 1 where `name` = 'O''Brien'"},
        {"two conditions, assignments in name order",
         [](AssetTab& t) {
             // Quality is given first but is_cancel is written first: assignments come out sorted
             // by name, while conditions keep the order in which they were added.
             return t.where("name", "=", "IMG_1")->where("type", "=", 1)->update({{"quality", 4}, {"is_cancel", 1}});
         },
         "update `asset_release_table_v1` set `is_cancel` = 1,`quality` = 4 where `name` = 'IMG_1' and `type` = 1"},
        {"double and text literals",
         [](AssetTab& t) {
             return t.where("name", "=", "IMG_1")->update({{"reserve2", "x"}, {"reserve1", 0.5}});
         },
         "update `asset_release_table_v1` set `reserve1` = 0.5,`reserve2` = 'x' where `name` = 'IMG_1'"},
        {"remove by list",
         [](AssetTab& t) {
             return t.where("quality", "in", std::vector<Value>{0, 1})->remove();
         },
         "delete from `asset_release_table_v1` where `quality` in (0,1)"},
        {"remove without condition", [](AssetTab& t) { return t.remove(); }, "delete from `asset_release_table_v1`"},
        {"insert in column name order",
         [](AssetTab& t) {
             // The columns are set in reverse name order, so the expected text can only come out
             // if they are sorted.
             t.set("type", 1);
             t.set("timestamp", "t1");
             t.set("rollback_count", 0);
             t.set("quality", 0);
             t.set("name", "IMG_2");
             t.set("is_processed", 0);
             t.set("is_double_publish", 1);
             t.set("is_cancel", 0);
             return t.save();
         },
         "insert into `asset_release_table_v1` (`is_cancel`,`is_double_publish`,`is_processed`,`name`,`quality`,"
         "`rollback_count`,`timestamp`,`type`) values (0,1,0,'IMG_2',0,0,'t1',1)"},
        {"select all", [](AssetTab& t) { return t.select().size() == 1; }, "select * from `asset_release_table_v1`"},
        {"select by name", [](AssetTab& t) { return t.where("name", "=", "IMG_1")->select().size() == 1; },
         "select * from `asset_release_table_v1` where `name` = 'IMG_1'"},
        {"save of a loaded row updates it by id",
         [](AssetTab& t) {
             auto rows = t.select();
             // Drops the select from the log, leaving only the statement that save runs.
             LogCapture::Get().Clear();
             // Only the column set after loading appears in the update, although the row was
             // loaded with its other columns too.
             rows.at(0).set("quality", 3);
             return rows.at(0).save();
         },
         "update `asset_release_table_v1` set `quality` = 3 where `id` = 5"},
        {"remove of a loaded row deletes it by id",
         [](AssetTab& t) {
             // The condition used for loading must not reach the delete, which names the row by id
             // alone.
             auto rows = t.where("type", "=", 1)->select();
             LogCapture::Get().Clear();
             return rows.at(0).remove();
         },
         "delete from `asset_release_table_v1` where `id` = 5"},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own file, so a delete or update in one cannot change the row that the
        // next expects.
        OpenAssetTable("model_" + std::to_string(index++) + ".db");
        AssetTab tab(conn_.get());
        EXPECT_TRUE(c.run(tab));
        // Comparing the whole list also proves that exactly one statement was logged.
        EXPECT_EQ(LoggedStatements(), std::vector<std::string>{c.sql});
    }
}

TEST_F(ModelTest, StatementsChangeTheRowsTheyName)
{
    OpenAssetTable("effects.db");
    ASSERT_TRUE(AssetTab(conn_.get()).where("name", "=", "IMG_1")->update({{"quality", 3}}));
    // No row has this name. The update still succeeds and changes nothing, as the quality of 3
    // below shows.
    ASSERT_TRUE(AssetTab(conn_.get()).where("name", "=", "other")->update({{"quality", 4}}));
    auto rows = AssetTab(conn_.get()).select();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].get("quality").toInt(), 3);
    EXPECT_EQ(rows[0].get("name").toString(), "IMG_1");
    EXPECT_TRUE(rows[0].get("reserve1").isNull());
    // A column that does not exist reads as null, just like reserve1, which exists and holds NULL.
    EXPECT_TRUE(rows[0].get("missing").isNull());

    // The quality is 3 by now, so the list matches no row; a remove that deletes nothing also
    // counts as success.
    ASSERT_TRUE(AssetTab(conn_.get()).where("quality", "in", std::vector<Value>{0, 1})->remove());
    EXPECT_EQ(AssetTab(conn_.get()).select().size(), 1u);

    // A loaded row is saved and removed by its id.
    ASSERT_TRUE(
        conn_->execute("insert into asset_release_table_v1 (id, name, timestamp, type, quality, is_processed, "
                       "rollback_count, is_cancel, is_double_publish) values (6, 'IMG_2', 't0', 1, 0, 0, 0, 0, 0)"));
    auto loaded = AssetTab(conn_.get()).where("name", "=", "IMG_2")->select();
    ASSERT_EQ(loaded.size(), 1u);
    loaded[0].set("quality", 4);
    ASSERT_TRUE(loaded[0].save());
    // Row 6 has the new value and row 5 keeps its 3, so the save touched only the loaded row.
    EXPECT_EQ(conn_->fetchOne("select quality from asset_release_table_v1 where id = 6")["quality"].toInt(), 4);
    EXPECT_EQ(conn_->fetchOne("select quality from asset_release_table_v1 where id = 5")["quality"].toInt(), 3);
    ASSERT_TRUE(loaded[0].remove());
    EXPECT_EQ(AssetTab(conn_.get()).select().size(), 1u);
    EXPECT_EQ(AssetTab(conn_.get()).where("name", "=", "IMG_2")->select().size(), 0u);

    // Without a condition the delete empties the table.
    ASSERT_TRUE(AssetTab(conn_.get()).remove());
    EXPECT_TRUE(AssetTab(conn_.get()).select().empty());
}

TEST_F(ModelTest, NothingToWriteRunsNoStatement)
{
    OpenAssetTable("empty.db");
    AssetTab tab(conn_.get());
    // With no assignments, or no value set, there is no valid statement to build; the call returns
    // false before anything reaches the connection.
    EXPECT_FALSE(tab.where("name", "=", "IMG_1")->update({}));
    EXPECT_FALSE(tab.save());
    EXPECT_TRUE(LoggedStatements().empty());
}

TEST_F(ModelTest, FailedStatementsLogTheirOperation)
{
    struct Case {
        std::function<bool(AssetTab&)> run;
        std::string error;
    };
    // The first two cases name a column that the table lacks, and the third sets too few columns
    // for the table to accept the row. Save on a model that was not loaded reports itself as an
    // insert.
    const Case cases[] = {
        {[](AssetTab& t) {
             return t.where("nope", "=", 1)->update({{"quality", 1}});
         },
         "update failed!"},
        {[](AssetTab& t) { return t.where("nope", "=", 1)->remove(); }, "remove failed!"},
        {[](AssetTab& t) {
             t.set("name", "only a name");
             return t.save();
         },
         "insert failed!"},
    };
    // One table serves the three cases, since none of them may change it; the row count at the end
    // confirms that.
    OpenAssetTable("failures.db");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        LogCapture::Get().Clear();
        AssetTab tab(conn_.get());
        EXPECT_FALSE(c.run(tab));
        EXPECT_EQ(LogCapture::Get().Count(kTag, c.error), 1u);
    }
    EXPECT_EQ(AssetTab(conn_.get()).select().size(), 1u);
}

TEST_F(ModelTest, SaveStoresTheNewIdUnderThePrimaryKey)
{
    Connection conn;
    ASSERT_TRUE(conn.connect(DatabasePath("note.db"), 1));
    ASSERT_TRUE(conn.execute("create table note (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, type INTEGER)"));
    // Occupies id 1, so the saved note must get 2 and a constant or default id would show.
    ASSERT_TRUE(conn.execute("insert into note (name, type) values ('first', 0)"));
    LogCapture::Get().Clear();

    Note note(&conn);
    note.set("type", 1);
    note.set("name", "IMG_1");
    ASSERT_TRUE(note.save());
    EXPECT_EQ(LoggedStatements(), std::vector<std::string>{"insert into `note` (`name`,`type`) values ('IMG_1',1)"});
    EXPECT_EQ(note.get("id").type(), Value::Int);
    EXPECT_EQ(note.get("id").toInt(), 2);
}

// An insert runs with its values bound where that gives the very values its written-out text
// gives, and from that text otherwise; either way a row holds what the logged statement says.
TEST_F(ModelTest, SavedValuesMatchTheLoggedStatement)
{
    Connection conn;
    ASSERT_TRUE(conn.connect(DatabasePath("values.db"), 1));
    // Column x has no declared type, so SQLite converts nothing on storing and a difference in
    // type between the two inserts stays visible.
    ASSERT_TRUE(conn.execute("create table note (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, type INTEGER, x)"));
    // Picked for where binding and text could part ways: the 32-bit limits, an empty string,
    // digits that must stay text, quotes, non-ASCII bytes, doubles and a bool.
    const std::vector<Value> values = {
        0, -7, INT32_MAX, INT32_MIN, "", "O'Brien", "12", "x' OR '1'='1", "\xe7\x85\xa7\xe7\x89\x87", 0.5, 1e8, true,
    };
    for (const Value& value : values) {
        SCOPED_TRACE(value.text());
        LogCapture::Get().Clear();
        Note note(&conn);
        note.set("type", 3);
        note.set("name", "n");
        note.set("x", value);
        ASSERT_TRUE(note.save());
        const auto logged = LoggedStatements();
        ASSERT_EQ(logged.size(), 1u);
        const int32_t saved = note.get("id").toInt();
        ASSERT_TRUE(conn.execute(logged[0]));  // the logged text itself, run as it stands
        // quote renders a value as an SQL literal, so the text '12' and the number 12 differ even
        // though both print alike.
        const std::string columns = "select typeof(x) as tx, quote(x) as qx, name, type from note where id = ";
        const auto viaSave = conn.fetchOne(columns + std::to_string(saved));
        // The replayed text is the very next insert, so its row has the id after the saved one.
        const auto viaText = conn.fetchOne(columns + std::to_string(saved + 1));
        // The at calls below throw on a missing column, so an empty row has to stop the test here.
        ASSERT_FALSE(viaSave.empty());
        ASSERT_FALSE(viaText.empty());
        for (const char* column : {"tx", "qx", "name", "type"}) {
            EXPECT_EQ(viaSave.at(column).toString(), viaText.at(column).toString()) << column;
        }
        // A condition on the value finds both rows, and only them.
        const std::string both =
            " from note where id in (" + std::to_string(saved) + "," + std::to_string(saved + 1) + ")";
        ASSERT_TRUE(Note(&conn).where("x", "=", value)->where("type", "=", 3)->update({{"type", 9}, {"name", "m"}}));
        EXPECT_EQ(conn.fetchOne("select count(*) as n" + both + " and type = 9 and name = 'm'")["n"].toInt(), 2);
        // Counted over the whole table, unlike the line before, so an update that hit other rows
        // would show.
        EXPECT_EQ(conn.fetchOne("select count(*) as n from note where type = 9")["n"].toInt(), 2);
        // The word none matches no row here; it only makes the list longer than one item. Both
        // rows go, and the next value starts on an empty table.
        ASSERT_TRUE(Note(&conn).where("x", "in", std::vector<Value>{value, "none"})->remove());
        EXPECT_EQ(conn.fetchOne("select count(*) as n from note")["n"].toInt(), 0);
    }
    EXPECT_FALSE(LogCapture::Get().Contains("failed"));
}

TEST_F(ModelTest, WhereAndOtherClauses)
{
    // Never opened, because building the clauses needs no database.
    Connection conn;
    Note note(&conn);
    // With nothing set the clauses are empty; otherwise they start with a space, so they can be
    // appended to a statement as they are.
    EXPECT_EQ(note.build_where_sql(), "");
    EXPECT_EQ(note.build_other_sql(), "");
    note.where("a", "=", 1)->where("b", "=", "x");
    EXPECT_EQ(note.build_where_sql(), " where `a` = 1 and `b` = 'x'");

    struct Case {
        std::vector<std::string> orders;
        int32_t limit;
        int32_t offset;
        std::string sql;
    };
    // A limit of 0 means no limit clause, and the offset is then dropped as well, since SQLite
    // accepts OFFSET only after LIMIT. An offset of 0 is left out too. Orderings are written as
    // given, without backticks.
    const Case cases[] = {
        {{}, 10, 0, " limit 10"},
        {{}, 0, 5, ""},
        {{}, 10, 5, " limit 10 offset 5"},
        {{"a", "b desc"}, 0, 0, " order by a , b desc "},
    };
    for (const auto& c : cases) {
        Note paged(&conn);
        paged.OrderForTesting(c.orders);
        paged.PageForTesting(c.limit, c.offset);
        EXPECT_EQ(paged.build_other_sql(), c.sql);
    }
}
