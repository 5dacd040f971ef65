/*
 * Pins down the Json value class: what construction, assignment, container writes, typed reads and
 * Erase leave in its kind and value fields, and what a refused operation logs. A value has one
 * kind at a time, and the fields of the other kinds are expected to be empty or zero. Misuse
 * yields a neutral result and an error line under "Kelvora_Json", so many checks pair a result
 * with a count of log lines. SetUp clears the shared log, so counts start from zero in each test
 * and add up within it.
 */
#include <android/log.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "config/Json.h"
#include "support/LogCapture.h"

using namespace KelvoraNative;
using kelvora_test::LogCapture;

namespace {

class JsonTest : public ::testing::Test {
protected:
    void SetUp() override { LogCapture::Get().Clear(); }
    // The needle need only be part of a line. Const and non-const readers log different words
    // ("AsInt value" and "AsInt const value"), so neither is counted for the other.
    static size_t JsonErrors(const char* needle) { return LogCapture::Get().Count("Kelvora_Json", needle); }
};

}  // namespace

TEST_F(JsonTest, ConstructorsGiveTheirKindAndEmptyOthers)
{
    EXPECT_TRUE(Json().IsNull());
    EXPECT_TRUE(Json(true).IsBool());
    EXPECT_EQ(Json(7).intValue, 7);
    EXPECT_TRUE(Json(0.5).IsDouble());
    // Needs a constructor for const char*: without one a literal would become a bool, since that
    // built-in conversion beats the user-defined one to std::string.
    EXPECT_EQ(Json("abc").stringValue, "abc");
    EXPECT_EQ(Json(std::string("x")).GetFormat(), Json::Format::String);

    for (auto kind : {Json::Format::Bool, Json::Format::Int, Json::Format::Double, Json::Format::String,
                      Json::Format::Array, Json::Format::Object}) {
        Json empty(kind);
        EXPECT_EQ(empty.GetFormat(), kind);
        EXPECT_FALSE(empty.boolValue);
        EXPECT_EQ(empty.intValue, 0);
        EXPECT_EQ(empty.doubleValue, 0.0);
        EXPECT_TRUE(empty.stringValue.empty());
        EXPECT_TRUE(empty.arrayValue.empty());
        EXPECT_TRUE(empty.objectValue.empty());
    }
}

TEST_F(JsonTest, AssignmentTakesTheNewKindAndClearsTheOld)
{
    Json value("text");
    value = 3;
    EXPECT_TRUE(value.IsInt());
    EXPECT_EQ(value.intValue, 3);
    EXPECT_TRUE(value.stringValue.empty());

    value["a"] = 1;  // an Int is not an object: the write is refused and lands nowhere
    EXPECT_TRUE(value.IsInt());
    EXPECT_EQ(JsonErrors("Json::operator [string&] requires object value"), 1u);

    Json object;
    object["a"] = 1;
    object["b"].append(true);
    Json copy = object;
    value = object;
    EXPECT_TRUE(value.IsObject());
    // The 3 held before must be gone, not just hidden behind the new kind.
    EXPECT_EQ(value.intValue, 0);
    EXPECT_EQ(value.Keys(), (std::vector<std::string>{"b", "a"}));

    // Assigning a value to itself, or one of its own children, keeps it sound.
    Json& self = value;  // through a reference, as a caller would reach it
    value = self;
    EXPECT_EQ(value.Keys().size(), 2u);
    // The source is owned by the target here, so it has to be copied out before the old members
    // are cleared.
    value = value["b"];
    ASSERT_TRUE(value.IsArray());
    ASSERT_EQ(value.arrayValue.size(), 1u);
    // The argument is the very array that is growing; it gains an array as its second element,
    // beside the `true` already there.
    value.append(value);
    EXPECT_EQ(value.arrayValue.size(), 2u);
    EXPECT_TRUE(value.arrayValue[1].IsArray());

    // The copy is deep.
    object["a"] = "changed";
    object["b"].append(false);
    EXPECT_EQ(copy["a"].AsInt(), 1);
    EXPECT_EQ(copy["b"].arrayValue.size(), 1u);
}

TEST_F(JsonTest, ContainerWritesOnNull)
{
    Json object;
    object["a"] = 1;
    ASSERT_TRUE(object.IsObject());
    EXPECT_EQ(object.objectValue.size(), 1u);
    EXPECT_TRUE(object.objectValue.at("a").IsInt());

    Json array;
    array.append(Json(true));
    ASSERT_TRUE(array.IsArray());
    ASSERT_EQ(array.arrayValue.size(), 1u);
    EXPECT_TRUE(array.arrayValue[0].IsBool());

    Json text("s");
    text.append(1);
    EXPECT_TRUE(text.IsString());
    EXPECT_EQ(JsonErrors("Json::append requires array value"), 1u);
}

TEST_F(JsonTest, ConstLookupNeverInsertsAndSharesOneNull)
{
    Json object;
    object["present"] = 2;
    // Through the const reference the lookup picks the const overload; on `object` itself it would
    // insert the missing member.
    const Json& view = object;
    const Json& absent = view["absent"];
    EXPECT_TRUE(absent.IsNull());
    EXPECT_EQ(&absent, &Json::NullValue());
    EXPECT_EQ(&view.Get(std::string("other")), &Json::NullValue());
    EXPECT_EQ(view.Get("present").AsInt(), 2);
    EXPECT_EQ(object.objectValue.size(), 1u);
    EXPECT_EQ(LogCapture::Get().Lines().size(), 0u);

    // An absent member is no error, but asking a non-object for one is logged; both give the same
    // shared null.
    const Json array(Json::Format::Array);
    EXPECT_EQ(&array["x"], &Json::NullValue());
    EXPECT_EQ(JsonErrors("Json::operator [const string &] requires object value, but format is 5"), 1u);
}

TEST_F(JsonTest, KeysAreDescendingAndEmptyOnOtherKinds)
{
    Json object;
    object["b"] = 1;
    object["a"] = 2;
    object["c"] = 3;
    object["B"] = 4;
    // Byte order, reversed: "B" (66) is below "a" (97), so it comes last.
    EXPECT_EQ(object.Keys(), (std::vector<std::string>{"c", "b", "a", "B"}));

    Json array(Json::Format::Array);
    EXPECT_TRUE(array.Keys().empty());
    EXPECT_EQ(JsonErrors("function Json::Keys value format error"), 1u);
    const Json& constNull = Json::NullValue();
    EXPECT_TRUE(constNull.Keys().empty());
    EXPECT_EQ(JsonErrors("function Json::Keys const value format error"), 1u);
}

TEST_F(JsonTest, TypedReadsRequireTheExactKind)
{
    Json five(5);
    const Json constFive(5);
    Json text("t");
    const Json constText("t");
    Json flag(true);

    EXPECT_EQ(five.AsInt(), 5);
    EXPECT_EQ(static_cast<int>(constFive), 5);
    EXPECT_TRUE(flag.AsBool());
    EXPECT_EQ(text.AsString(), "t");
    EXPECT_EQ(LogCapture::Get().Lines().size(), 0u);

    // Each wrong-kind read yields a neutral value and its own line.
    EXPECT_EQ(five.AsDouble(), 0.0);
    EXPECT_EQ(JsonErrors("function Json::AsDouble value format error"), 1u);
    // Nothing is widened: the Int 5 read as a double gives 0.0, not 5.0, const or not.
    EXPECT_EQ(constFive.AsDouble(), 0.0);
    EXPECT_EQ(JsonErrors("function Json::AsDouble const value format error"), 1u);
    EXPECT_FALSE(text.AsBool());
    EXPECT_EQ(JsonErrors("function Json::AsBool value format error"), 1u);
    EXPECT_FALSE(constText.AsBool());
    EXPECT_EQ(JsonErrors("function Json::AsBool const value format error"), 1u);
    EXPECT_EQ(text.AsInt(), 0);
    EXPECT_EQ(JsonErrors("function Json::AsInt value format error"), 1u);
    EXPECT_EQ(constText.AsInt(), 0);
    EXPECT_EQ(JsonErrors("function Json::AsInt const value format error"), 1u);
    EXPECT_EQ(five.AsString(), "");
    EXPECT_EQ(JsonErrors("function Json::AsString value format error"), 1u);
    EXPECT_EQ(constFive.AsString(), "");
    EXPECT_EQ(JsonErrors("function Json::AsString const value format error"), 1u);

    // The implicit conversions follow the same exact-kind rule but log other texts, so the counts
    // above do not change.
    bool b = text;
    int i = text;
    int ci = constText;
    double d = five;
    std::string s = five;
    EXPECT_FALSE(b);
    EXPECT_EQ(i + ci, 0);
    EXPECT_EQ(d, 0.0);
    EXPECT_EQ(s, "");
    EXPECT_EQ(JsonErrors("Json::operator (bool) requires bool value"), 1u);
    EXPECT_EQ(JsonErrors("Json::operator (int) requires int value"), 1u);
    EXPECT_EQ(JsonErrors("Json::operator (const int) requires int value"), 1u);
    EXPECT_EQ(JsonErrors("Json::operator (double) requires double value"), 1u);
    EXPECT_EQ(JsonErrors("Json::operator (string) requires string value"), 1u);

    auto lines = LogCapture::Get().Lines();
    ASSERT_FALSE(lines.empty());
    // The lines are in the order they were logged, and the first wrong-kind read above was
    // five.AsDouble().
    EXPECT_EQ(lines[0].priority, ANDROID_LOG_ERROR);
    EXPECT_EQ(lines[0].text.rfind("AsDouble[", 0), 0u) << lines[0].text;
    for (const auto& line : lines) {
        EXPECT_EQ(line.priority, ANDROID_LOG_ERROR) << line.text;
    }
}

TEST_F(JsonTest, EraseKeepsTheKind)
{
    // Erase resets the value but not the kind, so 7 becomes an Int 0, not null.
    Json number(7);
    number.Erase();
    EXPECT_TRUE(number.IsInt());
    EXPECT_EQ(number.intValue, 0);

    Json object;
    object["a"] = 1;
    object.Erase();
    EXPECT_TRUE(object.IsObject());
    EXPECT_TRUE(object.objectValue.empty());
}

TEST_F(JsonTest, KindCheckCountsMismatchesOfItsThreadOnly)
{
    Json config;
    config["rollback"] = "three";
    JsonKindCheck check;
    EXPECT_FALSE(check.Failed());

    const Json& view = config;
    view.Keys();  // a table read where none is present is allowed
    // Keys on a null logs an error, yet the check does not count it, so a reader may meet a
    // missing section without failing.
    view["missing"].Keys();
    EXPECT_FALSE(check.Failed());

    std::thread other([&] { Json(1).AsString(); });
    // Joined first, so the other thread's mismatch has certainly happened before the check is
    // read.
    other.join();
    EXPECT_FALSE(check.Failed());

    EXPECT_EQ(view["rollback"].AsInt(), 0);
    EXPECT_TRUE(check.Failed());
    // Starts after the failed read and so does not see it; `check` began earlier and does.
    JsonKindCheck later;
    EXPECT_FALSE(later.Failed());
}
