/*
 * Prints the end-of-run summary to a stream, from the heading down to the result line. The photo
 * table is built in two passes: all cells are first collected as text, then the column widths are
 * measured, and only then does Row print anything. The sections after it are written directly in
 * the order of the report's lists, and the optional ones print nothing when their list is empty.
 */
#include "record/SummaryTable.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "record/NumberText.h"

namespace KelvoraSim {

namespace {

// "temperature 4.2 s, processing 1.0 s": where the photo's time went, leaving out what rounds to
// nothing; "-" when nothing is left.
std::string WaitedText(const AssetReport& asset)
{
    std::string text;
    // Going through kWaitReasons, not the map, fixes the order of the reasons. The 0.05 limit
    // matches the one decimal printed: 0.04 s would show as 0.0 s and is left out.
    for (WaitReason reason : kWaitReasons) {
        auto it = asset.waited.find(reason);
        if (it == asset.waited.end() || it->second < 0.05) {
            continue;
        }
        text += (text.empty() ? "" : ", ") + std::string(ToText(reason)) + " " + FixedText(it->second, 1) + " s";
    }
    return text.empty() ? "-" : text;
}

// Each width must be at least as large as its cell, or the unsigned subtraction wraps to a huge
// padding. A cell of 5 in a column of 9 gets 6 spaces: 4 to fill the column and 2 between columns.
// The last cell is not padded, so lines have no trailing blanks.
void Row(std::ostream& out, const std::vector<std::string>& cells, const std::vector<size_t>& widths)
{
    std::string line;
    for (size_t i = 0; i < cells.size(); i++) {
        line += cells[i];
        if (i + 1 < cells.size()) {
            line += std::string(widths[i] - cells[i].size() + 2, ' ');
        }
    }
    out << "  " << line << "\n";
}

}  // namespace

void WriteSummaryTable(const RunReport& report, std::ostream& out)
{
    out << "Summary after " << FixedText(report.duration, 1) << " s\n";
    std::vector<std::vector<std::string>> rows = {
        {"asset", "outcome", "capture to publication", "rollbacks", "where the time went"}};
    for (const AssetReport& asset : report.assets) {
        std::string toPublish = asset.publishedAt ? FixedText(*asset.publishedAt - asset.capturedAt, 2) + " s" : "-";
        rows.push_back(
            {asset.name, ToText(asset.outcome), toPublish, std::to_string(asset.rollbacks), WaitedText(asset)});
    }
    // One width per header cell, so no row may have more cells than the header. The header row is
    // measured too, which keeps narrow data from shrinking a column below its title. Sizes are in
    // bytes, not displayed characters.
    std::vector<size_t> widths(rows.front().size(), 0);
    for (const auto& row : rows) {
        for (size_t i = 0; i < row.size(); i++) {
            widths[i] = std::max(widths[i], row[i].size());
        }
    }
    for (const auto& row : rows) {
        Row(out, row, widths);
    }

    std::string counts;
    for (const auto& [outcome, count] : report.Counts()) {
        counts += (counts.empty() ? "" : ", ") + std::to_string(count) + " " + ToText(outcome);
    }
    out << "Assets: " << report.assets.size() << " captured; " << counts << "\n";

    out << "Published files:\n";
    const std::vector<AssetEvent> publications = report.Publications();
    for (const AssetEvent& event : publications) {
        out << "  " << event.detail << " (" << event.asset << ", "
            << (event.kind == AssetEventKind::PUBLISHED_PROCESSED ? "processed" : "original") << ")\n";
    }
    if (publications.empty()) {
        out << "  none\n";
    }
    out << "Diagnostic records: " << report.diagnostics.size() << "\n";
    for (const DiagnosticRecord& record : report.diagnostics) {
        out << "  " << FixedText(record.at, 3) << " s  " << record.record << "\n";
    }
    // max_element returns the end iterator for an empty list, so this check must come before worst
    // is dereferenced. Of equally late lines the first is named.
    if (!report.lateLines.empty()) {
        auto worst = std::max_element(report.lateLines.begin(), report.lateLines.end(),
                                      [](const LateLine& a, const LateLine& b) { return a.late < b.late; });
        out << "Drift: " << report.lateLines.size() << " line(s) ran more than 0.1 s late; the worst, line "
            << worst->line << " ('" << worst->text << "'), by " << FixedText(worst->late, 3) << " s\n";
    }
    for (const HeldCall& call : report.heldCalls) {
        // The explicit std::string gives both branches the same type. A call without a duration is
        // one that had not come back.
        out << "Held call: '" << call.what << "' at " << FixedText(call.at, 3) << " s, "
            << (call.took ? "in the library for " + FixedText(*call.took, 3) + " s" : std::string("never returned"))
            << "\n";
    }
    for (const ExpectationResult& expect : report.expectations) {
        out << (expect.held ? "Held: " : "FAILED: ") << expect.text << " (line " << expect.line << ")\n";
    }
    for (const std::string& failure : report.failures) {
        out << "FAILED: " << failure << "\n";
    }
    out << (report.Succeeded() ? "Result: every captured photo was published\n" : "Result: FAILED\n");
}

}  // namespace KelvoraSim
