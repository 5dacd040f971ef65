/*
 * Checks how a log line is laid out, then follows lines through the shared sink into a file, from
 * opening it to closing it.
 */
#include <gtest/gtest.h>

#include <android/log.h>

#include <regex>

#include "TempDir.h"
#include "app/LogSink.h"

namespace KelvoraSim {
namespace {

TEST(LogSink, LinesInLogcatsThreadtimeFormat)
{
    // The time is the current one, so the pattern only asks for digits in its place. Process and
    // thread numbers are padded to five characters, which puts two spaces before 4321 and 4330.
    std::string line = LogcatLine(std::chrono::system_clock::now(), 4321, 4330, ANDROID_LOG_ERROR, "Kelvora_Json",
                                  "Load[329]: open json /x failed");
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(\d\d-\d\d \d\d:\d\d:\d\d\.\d\d\d  4321  4330 E Kelvora_Json: )"
                                                  R"(Load\[329\]: open json /x failed)")))
        << line;
    // An empty tag still keeps its place before the colon.
    EXPECT_NE(LogcatLine({}, 1, 1, ANDROID_LOG_DEBUG, "", "x").find(" D : x"), std::string::npos);
}

TEST(LogSink, WritesTheFileOnlyWhileItIsOpen)
{
    testing::TempDir dir;
    // The sink is shared by the whole process, so the file has to be closed again before the test
    // ends.
    LogSink& sink = LogSink::Get();
    ASSERT_TRUE(sink.OpenFile(dir.File("log.txt")));
    sink.Write(ANDROID_LOG_INFO, "Kelvora_Creator", "before");
    // A null tag is written like an empty one.
    sink.Write(ANDROID_LOG_ERROR, nullptr, "during");
    sink.Write(ANDROID_LOG_INFO, "Kelvora_Creator", "after");
    sink.CloseFile();
    sink.Write(ANDROID_LOG_INFO, "Kelvora_Creator", "closed");

    std::string file = testing::ReadText(dir.File("log.txt"));
    EXPECT_NE(file.find(" I Kelvora_Creator: before\n"), std::string::npos) << file;
    EXPECT_NE(file.find(" E : during\n"), std::string::npos) << file;
    EXPECT_NE(file.find(" I Kelvora_Creator: after\n"), std::string::npos) << file;
    EXPECT_EQ(file.find("closed"), std::string::npos) << file;
    // Opening fails when the directory is missing; it is not created on the way.
    EXPECT_FALSE(sink.OpenFile(dir.File("no/such/dir/log.txt")));
}

}  // namespace
}  // namespace KelvoraSim
