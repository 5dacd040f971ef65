#define LOG_TAG "Kelvora_Test"

#include "base/ErrorLineCapture.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "base/Log.h"
#include "support/LogCapture.h"

namespace kelvora_test {
namespace {

using KelvoraNative::ErrorLineCapture;

TEST(ErrorLineCapture, KeepsTheErrorLinesOfItsThreadAndStillLogsThem)
{
    LogCapture::Get().Clear();
    ErrorLineCapture capture;
    KLOGD("debug %d", 1);
    KLOGI("info %d", 2);
    KLOGE("error %d", 3);
    KLOGE_PLAIN("plain %s", "error");
    // Joined at once, so a line wrongly kept from that thread would already be in the count below.
    std::thread([] { KLOGE("from another thread"); }).join();
    ASSERT_EQ(capture.Lines().size(), 2u);
    // KLOGE adds the calling function, which is TestBody inside a gtest body, and a bracketed
    // number; KLOGE_PLAIN adds neither.
    EXPECT_TRUE(std::regex_match(capture.Lines()[0], std::regex(R"(Kelvora_Test: TestBody\[\d+\]: error 3)")))
        << capture.Lines()[0];
    EXPECT_EQ(capture.Lines()[1], "Kelvora_Test: plain error");
    // The Android log saw every line, kept or not, once.
    for (const char* text : {"debug 1", "info 2", "error 3", "plain error", "from another thread"}) {
        EXPECT_EQ(LogCapture::Get().Count("Kelvora_Test", text), 1u) << text;
    }
}

TEST(ErrorLineCapture, TheInnermostCaptureKeepsTheLinesUntilItEnds)
{
    ErrorLineCapture outer;
    KLOGE("first");
    {
        ErrorLineCapture inner;
        KLOGE("second");
        EXPECT_EQ(inner.Lines().size(), 1u);
    }
    KLOGE("third");
    ASSERT_EQ(outer.Lines().size(), 2u);
    EXPECT_NE(outer.Lines()[0].find("first"), std::string::npos);
    EXPECT_NE(outer.Lines()[1].find("third"), std::string::npos);
}

TEST(ErrorLineCapture, NothingIsKeptWithoutACapture)
{
    // Has to run before the capture below exists.
    EXPECT_FALSE(ErrorLineCapture::Wants(ANDROID_LOG_ERROR));
    ErrorLineCapture capture;
    EXPECT_TRUE(ErrorLineCapture::Wants(ANDROID_LOG_ERROR));
    EXPECT_FALSE(ErrorLineCapture::Wants(ANDROID_LOG_INFO));
}

}  // namespace
}  // namespace kelvora_test
