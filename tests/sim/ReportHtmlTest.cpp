#include <gtest/gtest.h>

#include <regex>

#include "HeadlessChromium.h"
#include "RecordFixture.h"
#include "TempDir.h"
#include "record/ReportHtml.h"
#include "record/SummaryJson.h"
#include "record/TimelineSvg.h"

namespace KelvoraSim {
namespace {

size_t Count(const std::string& text, const std::string& needle)
{
    size_t count = 0;
    for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) {
        count++;
    }
    return count;
}

RunPage SamplePage()
{
    RunRecord record;
    testing::RecordSampleRun(record);
    RunReport report = record.Report(testing::kRunEnd);
    return {"sample.scenario under <my> config.json",
            SummaryJson(report),
            TimelineSvg(report),
            "Asset types, in the order the scheduler considers them: common, aigc\n",
            {"01-01 12:00:00.000  1  2 I Kelvora_Creator: Init[10]: <ok> & done"},
            3};
}

// Nothing on the page may reach outside it: no script, style sheet, image or frame from elsewhere.
TEST(ReportHtml, IsSelfContained)
{
    std::string html = RunReportHtml(SamplePage());
    for (const char* outside : {"<script", "<link", "<img", "<iframe", "src=", "href=", "url(", "@import"}) {
        EXPECT_EQ(html.find(outside), std::string::npos) << outside;
    }
    // The one address on the page is the SVG namespace, which names and fetches nothing.
    std::string withoutNamespace = std::regex_replace(html, std::regex("xmlns=\"http://www.w3.org/2000/svg\""), "");
    EXPECT_EQ(withoutNamespace.find("http"), std::string::npos);
    EXPECT_EQ(html.find("<?xml"), std::string::npos) << "the SVG is inline, without its declaration";
    EXPECT_NE(html.find("&lt;ok&gt; &amp; done"), std::string::npos) << "log lines are escaped";
}

TEST(ReportHtml, ChromiumRendersEveryPart)
{
    std::string program = testing::ChromiumProgram();
    if (program.empty()) {
        GTEST_SKIP() << "chromium is not installed (bash scripts/install-deps.sh browser): the report is not opened";
    }
    testing::TempDir dir;
    std::string page = dir.Write("report.html", RunReportHtml(SamplePage()));
    std::optional<std::string> dom = testing::DumpDom(program, page);
    ASSERT_TRUE(dom) << "chromium did not open " << page;

    EXPECT_NE(dom->find("<title>kelvora-sim: sample.scenario under &lt;my&gt; config.json</title>"), std::string::npos);
    // The summary: the counts and a row per photo, the failed expectation.
    EXPECT_EQ(Count(*dom, "<section class=\"summary\">"), 1u);
    EXPECT_EQ(Count(*dom, "<tr class=\"asset\">"), 5u);
    EXPECT_NE(dom->find("FAILED</span>: expect published D (line"), std::string::npos);
    // The timeline: the inline SVG as the browser built it, with its bars and marks.
    EXPECT_EQ(Count(*dom, "<section class=\"timeline\">"), 1u);
    EXPECT_NE(dom->find("<svg xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos);
    EXPECT_GT(Count(*dom, "class=\"bar reason-"), 5u);
    EXPECT_GT(Count(*dom, "class=\"mark mark-published\""), 1u);
    // Each photo's reasons, folded, one table row per stretch.
    EXPECT_EQ(Count(*dom, "<details class=\"photo\">"), 5u);
    EXPECT_NE(dom->find("<td>temperature</td><td>thermal level_3</td>"), std::string::npos);
    // The configuration explained, and the log lines behind their fold.
    EXPECT_NE(dom->find("<section class=\"config\">"), std::string::npos);
    EXPECT_NE(dom->find("Asset types, in the order the scheduler considers them"), std::string::npos);
    EXPECT_NE(dom->find("<details class=\"log-lines\"><summary>The library's 1 log lines (the first 3 are left out)"),
              std::string::npos);
    EXPECT_NE(dom->find("Init[10]: &lt;ok&gt; &amp; done"), std::string::npos);
}

}  // namespace
}  // namespace KelvoraSim
