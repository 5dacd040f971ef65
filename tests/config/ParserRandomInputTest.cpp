/*
 * Feeds the JSON parser random, damaged, truncated and deeply nested text and requires it to come
 * back either with a value or with an error and a null value. ParseAndWalk holds the checks for
 * the random texts: it loads and parses one, then validates and reads the result. The prefix test
 * needs the example to be a single object, and the last test goes through Json::Load and a real
 * file instead of Parser. The random tests use fixed seeds, so their sequences repeat from run to
 * run.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "config/ConfigValidator.h"
#include "config/Json.h"
#include "config/Parser.h"
#include "support/LogCapture.h"

using namespace KelvoraNative;
using kelvora_test::LogCapture;

namespace {

const std::string kExamplePath = KELVORA_TEST_DATA_DIR "/config/example.json";

std::string ReadExample()
{
    std::ifstream in(kExamplePath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Parses `text`, checks the parser's promises and walks the result as the configuration readers do.
void ParseAndWalk(const std::string& text)
{
    Parser parser;
    parser.Load(text);
    Json value = parser.Parse();
    // A failed ASSERT returns from this helper alone, so the caller's loop still goes on to its
    // next text.
    ASSERT_LE(parser.pos, text.size());
    if (parser.HasError()) {
        ASSERT_TRUE(value.IsNull()) << text;
    }
    ValidateConfig(value);
    for (const auto& name : value.Keys()) {
        const Json& member = value[name];
        member.Keys();
        member.AsInt();
    }
}

}  // namespace

// Random texts from the grammar's own bytes, and random damage to a real configuration, never crash
// the parser, never leave a half-built value, and never get past the nesting bound.
TEST(ParserRandomInput, RandomTextsFailCleanly)
{
    std::mt19937 random(20240611);
    const char bytes[] = "{}[]:,\"-0123456789.tfnrueals \n\t\\e+x\x00\xff";
    // The explicit length keeps the \x00 near the end; built from the pointer alone, the string
    // would stop there and lose \xff as well.
    const std::string alphabet(bytes, sizeof(bytes) - 1);
    const std::string example = ReadExample();
    // An unreadable file reads as an empty string, and random() % damaged.size() needs a non-empty
    // one. Three erases of up to 8 bytes can come before the last edit, so the example has to be
    // longer than 24 bytes.
    ASSERT_FALSE(example.empty());

    for (int round = 0; round < 4000; round++) {
        std::string text;
        size_t length = random() % 200;
        for (size_t i = 0; i < length; i++) text += alphabet[random() % alphabet.size()];
        ParseAndWalk(text);

        std::string damaged = example;
        for (int edit = 0, edits = 1 + random() % 4; edit < edits; edit++) {
            size_t at = random() % damaged.size();
            switch (random() % 4) {
                case 0: damaged[at] = alphabet[random() % alphabet.size()]; break;
                case 1: damaged.insert(at, 1, alphabet[random() % alphabet.size()]); break;
                case 2: damaged.erase(at, 1 + random() % 8); break;
                default: damaged.insert(at, damaged.substr(random() % damaged.size(), random() % 64)); break;
            }
        }
        ParseAndWalk(damaged);
        if (round % 256 == 0) LogCapture::Get().Clear();
    }
    LogCapture::Get().Clear();
}

TEST(ParserRandomInput, EveryStrictPrefixOfTheExampleFails)
{
    const std::string example = ReadExample();
    // At length == end the object still lacks its closing brace, and one byte more completes it.
    // Text after that brace is left out, since a prefix ending there would parse.
    size_t end = example.find_last_of('}');
    for (size_t length = 0; length <= end; length++) {
        Parser parser;
        parser.Load(example.substr(0, length));
        Json value = parser.Parse();
        ASSERT_TRUE(parser.HasError()) << "prefix of " << length << " bytes parsed";
        ASSERT_TRUE(value.IsNull());
        if (length % 256 == 0) LogCapture::Get().Clear();
    }
    Parser parser;
    parser.Load(example.substr(0, end + 1));
    EXPECT_TRUE(parser.Parse().IsObject());
    EXPECT_FALSE(parser.HasError());
    LogCapture::Get().Clear();
}

TEST(ParserRandomInput, HugeNestingStopsAtTheBound)
{
    for (const char* open : {"[", "{\"a\":", "[{\"a\":"}) {
        std::string text;
        for (int i = 0; i < 200000; i++) text += open;
        LogCapture::Get().Clear();
        Parser parser;
        parser.Load(text);
        EXPECT_TRUE(parser.Parse().IsNull());
        EXPECT_TRUE(parser.HasError());
        // A count of one also shows that the error is not logged again while the open levels are
        // given up.
        EXPECT_EQ(LogCapture::Get().Count("Kelvora_Json", "json nesting deeper than 64"), 1u) << open;
    }
}

TEST(ParserRandomInput, LoadOfArbitraryBytesReturns)
{
    std::mt19937 random(7);
    auto dir = std::filesystem::temp_directory_path() / ("kelvora-json-random-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "config.json").string();
    for (int round = 0; round < 64; round++) {
        std::string bytes(random() % 4096, '\0');
        for (auto& byte : bytes) byte = static_cast<char>(random());
        if (round % 2) bytes[0] = '{';
        // The temporary stream closes at the end of this statement, so the bytes are written out
        // before Load opens the file.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        Json value;
        bool loaded = value.Load(path);
        if (!loaded) {
            EXPECT_TRUE(value.IsNull());
        }
    }
    std::filesystem::remove_all(dir);
    LogCapture::Get().Clear();
}
