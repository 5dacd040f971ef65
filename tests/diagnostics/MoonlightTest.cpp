/*
 * Checks the text that Moonlight builds for each form of Record and where it goes: to the
 * reporting client when one is installed, and to the log with or without one. A test installs a
 * recorder as the client, calls Record, waits for the result and compares it through ExpectRecord.
 * Moonlight is a singleton and the client is global, so the fixture clears the log before a test
 * and removes the client after it.
 */
#include "diagnostics/Moonlight.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <drx/DRXRecorder.h>

#include "common/Singleton.h"
#include "support/LogCapture.h"

using namespace KelvoraNative;
using kelvora_test::LogCapture;

namespace {

int64_t NowSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

AssetMsg Asset(AssetQuality quality, bool cancelled = false)
{
    AssetMsg msg;
    msg.quality = quality;
    msg.isCancel = cancelled;
    return msg;
}

// Splits "mode:<m>;timestamp:<t><rest>" and checks the mode and that t lies in [from, to].
void ExpectRecord(const std::string& text, int mode, int64_t from, int64_t to, const std::string& rest)
{
    const std::string head = "mode:" + std::to_string(mode) + ";timestamp:";
    ASSERT_EQ(text.rfind(head, 0), 0u) << text;
    size_t end = head.size();
    // With "mode:3;timestamp:100;x" the head is 17 characters long, the scan stops at 20, the
    // stamp is 100 and the rest is ";x".
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
        ++end;
    }
    // Without a digit std::stoll would throw, so the helper returns here first.
    ASSERT_GT(end, head.size()) << text;
    const int64_t stamp = std::stoll(text.substr(head.size(), end - head.size()));
    EXPECT_GE(stamp, from);
    EXPECT_LE(stamp, to);
    EXPECT_EQ(text.substr(end), rest);
}

class MoonlightTest : public ::testing::Test {
protected:
    void SetUp() override { LogCapture::Get().Clear(); }
    void TearDown() override { DRX::testing::UninstallClient(); }
    Moonlight& moonlight = Singleton<Moonlight>::instance();
};

struct RecordCase {
    const char* label;
    std::function<void(Moonlight&)> make;
    int mode;
    std::string rest;
};

TEST_F(MoonlightTest, EachRecordFormReachesTheReportingClient)
{
    // Six assets must add up to the expected 1 + 1 + 2 + 2, so each is counted once: the cancelled
    // ones as cancel whatever their quality, and EMPTY together with ERROR.
    std::vector<AssetMsg> mixed = {
        Asset(AssetQuality::HIGH, true), Asset(AssetQuality::ERROR), Asset(AssetQuality::HIGH_WITHOUT_ESCAPE),
        Asset(AssetQuality::LOW),        Asset(AssetQuality::EMPTY), Asset(AssetQuality::LOW, true)};
    // The cleanup lambdas capture both lists by reference, so the lists must outlive the table.
    std::vector<AssetMsg> none;
    const std::vector<RecordCase> cases = {
        {"bare", [](Moonlight& m) { m.Record(Moonlight::MODE::PRELO_IDLE_TIMEOUT); }, 3, ""},
        {"refused",
         [](Moonlight& m) {
             m.Record(Moonlight::MODE::DISPATCH_REFUSED, "common", ThermalLevel::LEVEL_2, BatteryLevel::LEVEL_1);
         },
         0, ";assetType:common;" + ToString(ThermalLevel::LEVEL_2) + ";" + ToString(BatteryLevel::LEVEL_1)},
        {"abort", [](Moonlight& m) { m.Record(Moonlight::MODE::ABORT, "aigc", UserBehaviorState::CAMERA_OPEN); }, 1,
         ";assetType:aigc;" + ToString(UserBehaviorState::CAMERA_OPEN)},
        {"cleanup", [&](Moonlight& m) { m.Record(Moonlight::MODE::QUEUE_CLEANUP, "common", mixed); }, 2,
         ";assetType:common;high:1;low:1;cancel:2;error:2"},
        {"cleanup of nothing", [&](Moonlight& m) { m.Record(Moonlight::MODE::QUEUE_CLEANUP, "aigc", none); }, 2,
         ";assetType:aigc;high:0;low:0;cancel:0;error:0"},
    };

    DRX::testing::DRXRecorder& recorder = DRX::testing::InstallRecorder();
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].label);
        const int64_t from = NowSeconds();
        cases[i].make(moonlight);
        // The event may arrive after Record returns, and Events()[i] is valid only once i + 1
        // events are there.
        ASSERT_TRUE(recorder.WaitForCount(i + 1));
        const DRX::testing::PostedEvent event = recorder.Events()[i];
        ExpectRecord(event.record, cases[i].mode, from, NowSeconds(), cases[i].rest);
        EXPECT_EQ(event.module, "kelvora");
        // The log is not cleared between cases, so the count grows by one per record. Nothing
        // waits here: the line has to be logged before the event reaches the recorder.
        EXPECT_EQ(LogCapture::Get().Count("Kelvora_Moonlight", "PostDFX["), i + 1);
        EXPECT_TRUE(LogCapture::Get().Contains("[Moonlight] " + event.record));
    }
}

TEST_F(MoonlightTest, RecordIsLoggedWhenNoClientIsInstalled)
{
    DRX::testing::DRXRecorder& recorder = DRX::testing::InstallRecorder();
    DRX::testing::UninstallClient();
    moonlight.Record(Moonlight::MODE::PRELO_IDLE_TIMEOUT);
    // Waiting for the log line first shows that the record was handled; checked at once, an empty
    // recorder could just mean that nothing had happened yet.
    ASSERT_TRUE(LogCapture::Get().WaitFor("[Moonlight] mode:3;timestamp:"));
    EXPECT_TRUE(recorder.Events().empty());
}

}  // namespace
