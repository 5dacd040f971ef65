/*
 * Turns run records into reports and checks the three ways a report is written: JSON, a text table
 * and an SVG timeline. Most checks share one sample run of five photos, A to E, recorded by the
 * fixture; the others record a small run of their own for a single case. The table and the picture
 * are checked by searching for text and counting matches, so their exact wording, spacing and
 * class names matter here.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "RecordFixture.h"
#include "record/SummaryJson.h"
#include "record/SummaryTable.h"
#include "record/TimelineSvg.h"

namespace KelvoraSim {
namespace {

// Records the run anew on each call, so no test can change what another one sees.
RunReport SampleReport()
{
    RunRecord record;
    testing::RecordSampleRun(record);
    return record.Report(testing::kRunEnd);
}

// Moves on by one character after a match, so overlapping matches count too: "aa" is found twice
// in "aaa". A needle that stops inside a class name counts every class that begins that way; one
// that includes the closing quote counts that class alone.
size_t Count(const std::string& text, const std::string& needle)
{
    size_t count = 0;
    for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) {
        count++;
    }
    return count;
}

TEST(SummaryJson, CarriesEveryPartOfTheReport)
{
    // Through text and back, as a reader of the file gets it.
    nlohmann::json json = nlohmann::json::parse(SummaryJson(SampleReport()).dump());

    // D is still waiting at the end and its expectation did not hold.
    EXPECT_FALSE(json["succeeded"].get<bool>());
    EXPECT_EQ(json["duration_s"], testing::kRunEnd);
    // Each photo is counted under one outcome, so the outcomes add up to the captures: 2 + 1 + 1 +
    // 1 = 5. B published an original and a processed file but counts once, as processed.
    EXPECT_EQ(json["counts"], (nlohmann::json{{"captured", 5},
                                              {"processed", 2},
                                              {"original", 0},
                                              {"escaped", 1},
                                              {"cancelled", 1},
                                              {"lost", 0},
                                              {"waiting", 1}}));
    ASSERT_EQ(json["assets"].size(), 5u);
    const nlohmann::json& a = json["assets"][0];
    EXPECT_EQ(a["name"], "A");
    EXPECT_EQ(a["outcome"], "processed");
    EXPECT_DOUBLE_EQ(a["capture_to_publication_s"].get<double>(), 11.0);
    EXPECT_EQ(a["rollbacks"], 1);
    EXPECT_DOUBLE_EQ(a["waited_s"]["user_behavior"].get<double>(), 5.0);
    EXPECT_DOUBLE_EQ(a["waited_s"]["temperature"].get<double>(), 2.0);
    EXPECT_EQ(a["events"].size(), 8u);
    // The one abort in A's history, which matches its single rollback above.
    EXPECT_EQ(a["events"][4]["event"], "aborted and requeued");
    EXPECT_EQ(a["stages"].size(), 5u);
    const nlohmann::json& d = json["assets"][3];
    // Null and not 0, which would read as a publication at the very start.
    EXPECT_TRUE(d["published_at_s"].is_null());
    EXPECT_TRUE(d["capture_to_publication_s"].is_null());

    std::vector<std::string> files;
    for (const auto& file : json["published_files"]) {
        files.push_back(file["path"].get<std::string>() + (file["processed"].get<bool>() ? " processed" : " original"));
    }
    // The order is checked too: B's two files stand apart, with those of A and E between them, so
    // the list is not grouped by photo.
    EXPECT_EQ(files,
              (std::vector<std::string>{"DCIM/Camera/B_ORIGIN.jpg original", "DCIM/Camera/A_ENHANCE.jpg processed",
                                        "DCIM/Camera/E.jpg original", "DCIM/Camera/B_ENHANCE.jpg processed"}));
    EXPECT_EQ(json["session"].size(), 3u);
    EXPECT_EQ(json["session"][1], (nlohmann::json{{"at_s", 7.0}, {"state", "busy"}}));
    EXPECT_EQ(json["waits"].size(), 3u);
    EXPECT_EQ(json["waits"][1]["reason"], "temperature");
    EXPECT_EQ(json["waits"][1]["detail"], "thermal level_3");
    EXPECT_EQ(json["scenario"].size(), 3u);
    EXPECT_EQ(json["scenario"][0]["event"], "camera open");
    // json::array keeps the outer braces a list that holds one object.
    EXPECT_EQ(json["diagnostics"], (nlohmann::json::array({{{"at_s", 8.0}, {"record", "abort common camera_open"}}})));
    EXPECT_EQ(json["expectations"][0]["held"], false);
    EXPECT_EQ(json["expectations"][0]["expect"], "expect published D");
}

TEST(SummaryTable, RowsCountsFilesAndVerdict)
{
    std::ostringstream out;
    WriteSummaryTable(SampleReport(), out);
    std::string text = out.str();

    EXPECT_NE(text.find("asset  outcome    capture to publication  rollbacks  where the time went"), std::string::npos)
        << text;
    // Found as part of the text, so the spaces that line the cells up under the header are checked
    // as well, but not what may follow the temperature.
    EXPECT_NE(text.find("A      processed  11.00 s                 1          user behaviour 5.0 s, temperature 2.0 s"),
              std::string::npos)
        << text;
    // A photo without a publication shows a dash for its time and still lists what it waited for.
    EXPECT_NE(text.find("D      waiting    -                       0          user behaviour 1.0 s"), std::string::npos)
        << text;
    EXPECT_NE(text.find("Assets: 5 captured; 2 processed, 0 original, 1 escaped, 1 cancelled, 0 lost, 1 waiting"),
              std::string::npos)
        << text;
    // E counts as escaped among the assets, yet its file is listed as original: the escape
    // published the unprocessed picture.
    EXPECT_NE(text.find("  DCIM/Camera/E.jpg (E, original)"), std::string::npos) << text;
    EXPECT_NE(text.find("Diagnostic records: 1"), std::string::npos) << text;
    EXPECT_NE(text.find("FAILED: expect published D (line 6)"), std::string::npos) << text;
    EXPECT_NE(text.find("Result: FAILED"), std::string::npos) << text;
}

// The smallest run that succeeds: one photo captured and published, and one expectation that held.
TEST(SummaryTable, ASuccessfulRunSaysSo)
{
    RunRecord record;
    record.Asset(0, "A", AssetEventKind::REGISTERED);
    record.Asset(1, "A", AssetEventKind::PUBLISHED_PROCESSED, "A.jpg");
    record.ExpectationChecked(2, testing::Event("2 expect published A"), true);
    RunReport report = record.Report(3);
    EXPECT_TRUE(report.Succeeded());
    std::ostringstream out;
    WriteSummaryTable(report, out);
    EXPECT_NE(out.str().find("Result: every captured photo was published"), std::string::npos) << out.str();
}

TEST(TimelineSvg, LaneBarsAndMarkersInOneSelfContainedPicture)
{
    std::string svg = TimelineSvg(SampleReport());

    // With a start position of 0, rfind can match only at the very beginning, so this tests the
    // first characters.
    EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
    EXPECT_NE(svg.find("<svg xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos);
    // The closing tag and its newline are 7 characters; nothing may follow them.
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
    // Nothing outside the file: no links, scripts or style sheets.
    EXPECT_EQ(svg.find("href"), std::string::npos);
    EXPECT_EQ(svg.find("<script"), std::string::npos);
    EXPECT_EQ(svg.find("<image"), std::string::npos);

    EXPECT_EQ(Count(svg, "class=\"state state-"), 3u);  // idle, busy, idle
    EXPECT_EQ(Count(svg, "class=\"state state-busy\""), 1u);
    // Each photo's time in stretches by reason (A: nothing said, the user, the temperature, its
    // processing, the user, its processing), each with its tooltip.
    EXPECT_EQ(Count(svg, "class=\"bar reason-processing\""), 2u);   // A twice (B was never dispatched)
    EXPECT_EQ(Count(svg, "class=\"bar reason-temperature\""), 2u);  // A and B
    EXPECT_NE(svg.find("<title>A: temperature (thermal level_3), 5.000 s to 7.000 s (2.000 s); outcome processed"),
              std::string::npos);
    EXPECT_NE(svg.find("D: queued behind others (behind A)"), std::string::npos);
    // The moments that matter, each marked in its own way on its bar.
    EXPECT_EQ(Count(svg, "class=\"mark mark-published\""), 2u);  // A, B
    EXPECT_EQ(Count(svg, "class=\"mark mark-original\""), 2u);   // B's double, E's escape
    EXPECT_EQ(Count(svg, "class=\"mark mark-escaped\""), 1u);
    EXPECT_EQ(Count(svg, "class=\"mark mark-aborted\""), 1u);
    EXPECT_EQ(Count(svg, "class=\"mark mark-cancelled\""), 1u);
    // An axis at the top and at the bottom, and a legend of every reason.
    EXPECT_EQ(Count(svg, "class=\"axis axis-top\""), 1u);
    EXPECT_EQ(Count(svg, "class=\"axis axis-bottom\""), 1u);
    // Goes through the list of reasons itself, so a reason added there without a legend entry
    // fails here. The closing quote keeps a key that begins another key from being counted twice.
    for (WaitReason reason : kWaitReasons) {
        EXPECT_EQ(Count(svg, std::string("legend-reason-") + ToKey(reason) + "\""), 1u) << ToKey(reason);
    }
    // The camera and thermal events are marked; the capture has its bar instead.
    EXPECT_EQ(Count(svg, "class=\"marker "), 2u);
    EXPECT_EQ(Count(svg, "class=\"marker marker-camera\""), 1u);
    EXPECT_EQ(Count(svg, "class=\"marker marker-thermal\""), 1u);
    // Every group that is opened is closed. The first needle would also count any other element
    // whose name starts with g.
    EXPECT_EQ(Count(svg, "<g"), Count(svg, "</g>"));
}

// Hundreds of photos share the picture's height; their labels thin out so that none overlap.
TEST(TimelineSvg, ManyPhotosGetThinnerRowsAndFewerLabels)
{
    // Photo i is captured at i * 0.01 s and published 10 s later, so the last one, 499, runs from
    // 4.99 s to 14.99 s, inside the 20 s of the report.
    RunRecord record;
    for (int i = 0; i < 500; i++) {
        std::string name = "P" + std::to_string(i);
        record.Asset(i * 0.01, name, AssetEventKind::REGISTERED);
        record.Asset(10 + i * 0.01, name, AssetEventKind::PUBLISHED_PROCESSED, name + ".jpg");
    }
    std::string svg = TimelineSvg(record.Report(20));
    size_t labels = Count(svg, "class=\"label\"");
    EXPECT_LT(labels, 200u);
    EXPECT_GT(labels, 100u);
    // Skips the 8 characters of the attribute's name, equals sign and quote, then takes 6 more;
    // stod stops at the first one that is not part of a number. This reads the first height in the
    // text, so the picture's own must come before that of any shape.
    std::string height = svg.substr(svg.find("height=\"") + 8, 6);
    EXPECT_LT(std::stod(height), 2400);
}

TEST(TimelineSvg, TextIsEscaped)
{
    RunRecord record;
    record.Asset(0, "A&B<1>", AssetEventKind::REGISTERED);
    std::string svg = TimelineSvg(record.Report(1));
    EXPECT_NE(svg.find("A&amp;B&lt;1&gt;"), std::string::npos);
    // Catches the raw name anywhere else in the picture, as one escaped copy is enough for the
    // check above.
    EXPECT_EQ(svg.find("A&B"), std::string::npos);
}

// A report at 0 s has no length and no photos, so a scale that divides by either would put nan or
// inf into the attributes.
TEST(TimelineSvg, AnEmptyRunIsStillAPicture)
{
    std::string svg = TimelineSvg(RunRecord().Report(0));
    EXPECT_NE(svg.find("<svg"), std::string::npos);
    EXPECT_EQ(Count(svg, "class=\"bar "), 0u);
    // The quote ties the match to the end of an attribute value, so ordinary words that contain
    // these letters do not fail the test.
    EXPECT_EQ(svg.find("nan\""), std::string::npos);
    EXPECT_EQ(svg.find("inf\""), std::string::npos);
}

}  // namespace
}  // namespace KelvoraSim
