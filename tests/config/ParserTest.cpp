/*
 * Pins down which texts the JSON parser accepts, what tree each gives and which single error a bad
 * one logs, then checks the same for loading from files. The table tests send a text through
 * ParseText, which clears the log, parses, renders the value with Render and gathers the error
 * lines, so a whole outcome is compared as strings. Because the log capture is shared, a test has
 * to clear it before the action whose lines it inspects. JsonLoadTest gives the file tests a
 * directory of their own.
 */
#include <android/log.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/Json.h"
#include "config/Parser.h"
#include "support/LogCapture.h"

using namespace KelvoraNative;
using kelvora_test::LogCapture;

namespace {

// A compact rendering of a value, so a table can state the expected tree as text.
std::string Render(const Json& value)
{
    // There is no default case, so a compiler can warn here when a new format is added; the "?" at
    // the end covers a value outside the enumeration.
    switch (value.GetFormat()) {
        case Json::Format::Null: return "null";
        case Json::Format::Bool: return value.boolValue ? "true" : "false";
        case Json::Format::Int: return std::to_string(value.intValue);
        case Json::Format::Double: {
            char buffer[32];
            // The trailing d keeps doubles apart from integers: 10.0 renders as "10d" and 10 as
            // "10". %g prints at most six significant digits, so expected values in the tables
            // must fit in that.
            snprintf(buffer, sizeof(buffer), "%gd", value.doubleValue);
            return buffer;
        }
        case Json::Format::String: return "\"" + value.stringValue + "\"";
        case Json::Format::Array: {
            std::string out = "[";
            for (const auto& element : value.arrayValue) {
                // A size above 1 means an element already follows the opening bracket, so a comma
                // is due. This works because Render does not return an empty string.
                out += (out.size() > 1 ? "," : "") + Render(element);
            }
            return out + "]";
        }
        case Json::Format::Object: {
            std::string out = "{";
            for (const auto& [name, member] : value.objectValue) {
                // The inner parentheses build a std::string first; without them the comma literal
                // and the quote literal would be two pointers added together, which does not
                // compile.
                out += (out.size() > 1 ? "," : "") + ("\"" + name + "\":") + Render(member);
            }
            return out + "}";
        }
    }
    return "?";
}

struct ParseResult {
    bool failed;
    std::string value;
    std::string errors;  // the error lines, without their line numbers: "Function: message|..."
};

// Runs one text through a new Parser and returns the outcome as comparable strings. It wipes the
// captured log first, so lines from earlier calls are lost and the errors returned belong to this
// text alone.
ParseResult ParseText(const std::string& text)
{
    LogCapture::Get().Clear();
    Parser parser;
    parser.Load(text);
    Json value = parser.Parse();
    ParseResult result{parser.HasError(), Render(value), ""};
    for (const auto& line : LogCapture::Get().Lines()) {
        // Other lines, such as the one the parser logs on creation, are not part of the outcome.
        if (line.priority != ANDROID_LOG_ERROR) {
            continue;
        }
        EXPECT_EQ(line.tag, "Kelvora_Json");
        // The text before '[' is the function and the text after "]: " is the message, so
        // "ParseNumber[12]: bad" becomes "ParseNumber: bad".
        std::string function = line.text.substr(0, line.text.find('['));
        std::string message = line.text.substr(line.text.find("]: ") + 3);
        // A second error line would be joined with '|' and no longer equal the single message in
        // the table, which is how stopping at the first error is checked.
        result.errors += (result.errors.empty() ? "" : "|") + function + ": " + message;
    }
    return result;
}

struct ValueCase {
    const char* text;
    const char* expected;
};

// The text is a std::string, unlike in ValueCase, so that a case can hold a zero byte or be built
// by repetition.
struct ErrorCase {
    std::string text;
    const char* error;  // "Function: message", the only error line
};

}  // namespace

TEST(Parser, ValidTexts)
{
    // The two 32-bit limits are accepted here, and their neighbours 2147483648 and -2147483649 are
    // rejected in the next test. Of two members with the same name the later one wins, and raw
    // control bytes inside a string are kept.
    const ValueCase cases[] = {
        {"null", "null"},
        {" \t\r\ntrue", "true"},
        {"false", "false"},
        {"0", "0"},
        {"-0", "0"},
        {"42", "42"},
        {"-17", "-17"},
        {"2147483647", "2147483647"},
        {"-2147483648", "-2147483648"},
        {"0.5", "0.5d"},
        {"-3.25", "-3.25d"},
        {"10.0", "10d"},
        {"\"\"", "\"\""},
        {"\"caf\xc3\xa9 \x01\"", "\"caf\xc3\xa9 \x01\""},
        {"[]", "[]"},
        {"[ \n ]", "[]"},
        {"{}", "{}"},
        {"{\t}", "{}"},
        {"[1, \"a\", [true, null], {\"k\": 0.5}]", "[1,\"a\",[true,null],{\"k\":0.5d}]"},
        {"{\"b\": 1, \"a\": {\"c\": []}}", "{\"a\":{\"c\":[]},\"b\":1}"},
        {"{\"a\": 1, \"a\": \"second\"}", "{\"a\":\"second\"}"},
        // Only the first value counts; the literals are matched as prefixes.
        {"1 2", "1"},
        {"{} garbage", "{}"},
        {"nullx", "null"},
        {"trueish", "true"},
    };
    for (const auto& c : cases) {
        ParseResult result = ParseText(c.text);
        EXPECT_FALSE(result.failed) << c.text << ": " << result.errors;
        EXPECT_EQ(result.value, c.expected) << c.text;
        EXPECT_EQ(result.errors, "") << c.text;
    }
}

TEST(Parser, InvalidTextsStopAtTheFirstErrorWithItsLine)
{
    // Some errors come from where a value ends rather than from the value itself. In "[1e5]" the
    // number stops after 1, so the e stands where a comma is due; "[nullx]" fails the same way,
    // although "nullx" alone is accepted. The 400 nines exceed the range of a double, and the
    // expected message shows just a leading part of them.
    const ErrorCase cases[] = {
        {"", "GetNextToken: unexpected end of input"},
        {" \r\n\t ", "GetNextToken: unexpected end of input"},
        {"[", "GetNextToken: unexpected end of input"},
        {"[1", "GetNextToken: unexpected end of input"},
        {"[1,", "GetNextToken: unexpected end of input"},
        {"{", "GetNextToken: unexpected end of input"},
        {"{\"a\"", "GetNextToken: unexpected end of input"},
        {"{\"a\":", "GetNextToken: unexpected end of input"},
        {"{\"a\":1", "GetNextToken: unexpected end of input"},
        {"{\"a\":1,", "GetNextToken: unexpected end of input"},
        {"01", "ParseNumber: 0x not permitted in numbers"},
        {"-01", "ParseNumber: 0x not permitted in numbers"},
        {"1.", "ParseNumber: at least one digit required in fractional part"},
        {"1.x", "ParseNumber: at least one digit required in fractional part"},
        {"-a", "ParseNumber: invalid character in number"},
        {"-", "ParseNumber: invalid character in number"},
        {"+1", "Parse: unexpected character in parse json"},
        {"[1e5]", "Parse: expected ',' in array"},
        {"[1 2]", "Parse: expected ',' in array"},
        {"[1,]", "Parse: unexpected character in parse json"},
        {"\"a\\nb\"", "ParseString: not support escaped characters in string"},
        {"\"open", "ParseString: unexpected end of input in string"},
        {"{\"open", "ParseString: unexpected end of input in string"},
        {"{\"a\" 1}", "Parse: expected ':' in object"},
        {"{\"a\":1 \"b\":2}", "Parse: expected ',' in object"},
        {"{a:1}", "Parse: expected '\"' in object"},
        {"{\"a\":1,}", "Parse: expected '\"' in object"},
        {"tru", "ParseBool: parse bool error"},
        {"True", "Parse: unexpected character in parse json"},
        {"fa", "ParseBool: parse bool error"},
        {"ffalse", "ParseBool: parse bool error"},
        {"nul", "ParseNull: parse null error"},
        {"[nullx]", "Parse: expected ',' in array"},
        {"2147483648", "ParseNumber: integer 2147483648 out of 32-bit range"},
        {"-2147483649", "ParseNumber: integer -2147483649 out of 32-bit range"},
        {"99999999999999999999999999999999999999",
         "ParseNumber: integer 99999999999999999999999999999999 out of 32-bit range"},
        {std::string(400, '9') + ".5", "ParseNumber: number 99999999999999999999999999999999 out of range"},
        {std::string("\0", 1), "Parse: unexpected character in parse json"},
        {std::string(Parser::kMaxDepth + 1, '['), "Parse: json nesting deeper than 64"},
    };
    for (const auto& c : cases) {
        ParseResult result = ParseText(c.text);
        EXPECT_TRUE(result.failed) << c.text;
        EXPECT_EQ(result.value, "null") << c.text;
        EXPECT_EQ(result.errors, c.error) << c.text;
    }
}

TEST(Parser, NestingUpToTheBoundIsAccepted)
{
    std::string deepest = std::string(Parser::kMaxDepth, '[') + std::string(Parser::kMaxDepth, ']');
    ParseResult result = ParseText(deepest);
    EXPECT_FALSE(result.failed) << result.errors;

    std::string objects;
    for (int i = 0; i < Parser::kMaxDepth; i++) objects += "{\"k\":";
    objects += "1" + std::string(Parser::kMaxDepth, '}');
    EXPECT_FALSE(ParseText(objects).failed);
    // One array around objects already at the bound is a level too many, so arrays and objects
    // must share one depth count.
    EXPECT_TRUE(ParseText("[" + objects + "]").failed);
}

TEST(Parser, LoadResetsAnEarlierErrorAndPosition)
{
    Parser parser;
    parser.Load("[1,");
    parser.Parse();
    EXPECT_TRUE(parser.HasError());
    parser.Load("[2] 3");
    Json first = parser.Parse();
    EXPECT_FALSE(parser.HasError());
    EXPECT_EQ(Render(first), "[2]");
    // "[2]" is three bytes long, so the position rests just after the bracket. The next Parse goes
    // on from there, skips the space and reads 3.
    EXPECT_EQ(parser.pos, 3u);
    Json second = parser.Parse();
    EXPECT_EQ(Render(second), "3");
}

TEST(Parser, CreateAndDestroyAreLoggedWithTheAddress)
{
    LogCapture::Get().Clear();
    char address[32];
    {
        // The inner block ends the parser's life before the checks, so the destroy line is already
        // logged when it is counted.
        Parser parser;
        snprintf(address, sizeof(address), "%p", static_cast<void*>(&parser));
    }
    EXPECT_EQ(LogCapture::Get().Count("Kelvora_Json", std::string("[Create] json parser create: ") + address), 1u);
    EXPECT_EQ(LogCapture::Get().Count("Kelvora_Json", std::string("[Create] json parser destroy: ") + address), 1u);
}

namespace {

class JsonLoadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = std::filesystem::temp_directory_path() /
               ("kelvora-json-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A later run can get the same directory name, so leftovers of an interrupted one are
        // removed before the directory is created.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        LogCapture::Get().Clear();
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string Write(const std::string& name, const std::string& content)
    {
        std::string path = (dir_ / name).string();
        // The stream is a temporary and closes at the end of this statement, so the content is
        // complete when the caller gets the path.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    std::filesystem::path dir_;
};

}  // namespace

TEST_F(JsonLoadTest, LoadsAFileAndReplacesTheValue)
{
    Json value;
    // This member must be gone after Load, which shows that the file replaces the value and is not
    // merged into it.
    value["old"] = 1;
    ASSERT_TRUE(value.Load(Write("ok.json", "{\"new\": [1, 2.5]} trailing")));
    EXPECT_EQ(Render(value), "{\"new\":[1,2.5d]}");
    EXPECT_TRUE(LogCapture::Get().Contains("[Json] start to load json"));
}

TEST_F(JsonLoadTest, FailedLoadsLeaveTheValueUnchanged)
{
    const std::string missing = (dir_ / "missing.json").string();
    // The files are written while this table is built, before the first Load. The huge text is a
    // valid empty array of 1048576 spaces plus two brackets, so only its size, two bytes over the
    // limit, can make it fail.
    const struct {
        std::string path;
        std::string line;
    } cases[] = {
        {missing, "open json " + missing + " failed"},
        {Write("bad.json", "{\"a\": 01}"), "0x not permitted in numbers"},
        {Write("empty.json", ""), "unexpected end of input"},
        {Write("huge.json", "[" + std::string(1024 * 1024, ' ') + "]"), "is larger than 1048576 bytes"},
        {dir_.string(), "failed"},  // a directory opens but cannot be read
    };
    for (const auto& c : cases) {
        LogCapture::Get().Clear();
        Json value;
        // A member set beforehand makes a changed or cleared value visible in the rendering.
        value["kept"] = true;
        EXPECT_FALSE(value.Load(c.path)) << c.path;
        EXPECT_EQ(Render(value), "{\"kept\":true}") << c.path;
        EXPECT_TRUE(LogCapture::Get().Contains(c.line)) << c.path;
    }
}
