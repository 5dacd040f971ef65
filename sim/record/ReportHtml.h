// The run as one self-contained HTML page (--report FILE.html): the summary, the timeline picture,
// each photo's reasons, the configuration explained and the run's log lines behind a fold; or,
// for a comparison of two configurations, the comparison and both runs side by side. The page
// has its style inline and no script, and refers to nothing outside itself, so it opens offline.
// Built from the JSON summary of a run (SummaryJson), so a page can be made from runs of other
// processes too. Pure functions.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace KelvoraSim {

// One run as the page shows it.
struct RunPage {
    std::string title;                  // "my-day.scenario under my-config.json"
    nlohmann::json summary;             // SummaryJson of the run
    std::string timelineSvg;            // TimelineSvg of the run; empty: none
    std::string configText;             // ExplainConfig of its configuration; empty: none
    std::vector<std::string> logLines;  // the library's log lines, in logcat's format
    size_t logLinesLeftOut = 0;         // lines not kept (the earliest ones)
};

// The page of one run.
std::string RunReportHtml(const RunPage& run);
// The page of a comparison: `comparison` (an HTML fragment) above each scenario's runs under A and
// B side by side.
std::string CompareReportHtml(const std::string& title, const std::string& comparison,
                              const std::vector<std::pair<RunPage, RunPage>>& runs);

}  // namespace KelvoraSim
