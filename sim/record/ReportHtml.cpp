/*
 * Builds the report page by joining strings: each section function turns one part of a RunPage
 * into an HTML fragment, RunBody joins the fragments in page order, and Page wraps them with the
 * head and style. The single-run page and the comparison page share RunBody, so a change to a
 * section shows in both. Names, messages and log lines are escaped where they enter the markup,
 * whereas the SVG and the comparison fragment are inserted as markup and must arrive well formed.
 * No state is kept between calls.
 */
#include "record/ReportHtml.h"

#include <cstdio>
#include <sstream>

#include "record/NumberText.h"
#include "record/RunReport.h"
#include "record/XmlText.h"

namespace KelvoraSim {

namespace {

// The class names here must match the class attributes the section functions write; a rename on
// one side alone silently loses the styling.
constexpr const char kStyle[] = R"(
body { font-family: sans-serif; font-size: 14px; margin: 16px; color: #222; }
h1 { font-size: 20px; } h2 { font-size: 17px; margin-top: 28px; } h3 { font-size: 15px; }
table { border-collapse: collapse; margin: 6px 0; }
th, td { border: 1px solid #ccc; padding: 3px 8px; text-align: left; vertical-align: top; }
th { background: #f0f0f0; }
td.num { text-align: right; }
.ok { color: #1b7f3b; font-weight: bold; } .failed { color: #c0392b; font-weight: bold; }
pre { background: #f7f7f7; padding: 8px; white-space: pre-wrap; font-size: 12px; }
.timeline { overflow-x: auto; }
.side-by-side { display: flex; gap: 16px; align-items: flex-start; }
.side-by-side > .run { flex: 1; min-width: 0; }
.side-by-side svg { width: 100%; height: auto; }
)";

// A value that is not a number, such as null for a photo without a publication time, becomes "-";
// 3.256 becomes "3.26 s".
std::string Seconds(const nlohmann::json& value)
{
    return value.is_number() ? FixedText(value.get<double>(), 2) + " s" : std::string("-");
}

// Escapes the text itself, so callers pass it raw; text escaped beforehand would show its entities
// on the page.
std::string Cell(const std::string& text, bool number = false)
{
    return std::string(number ? "<td class=\"num\">" : "<td>") + XmlEscaped(text) + "</td>";
}

// "temperature 4.2 s, processing 1.0 s" from a photo's waited_s, in the order of the reasons.
std::string WaitedHtml(const nlohmann::json& waited)
{
    std::string text;
    for (WaitReason reason : kWaitReasons) {
        double seconds = waited.value(ToKey(reason), 0.0);
        // Leaves out waits that one decimal would print as "0.0 s": 0.04 is dropped, 0.06 is kept
        // and shown as "0.1 s".
        if (seconds >= 0.05) {
            text += (text.empty() ? "" : ", ") + std::string(ToText(reason)) + " " + FixedText(seconds, 1) + " s";
        }
    }
    return text.empty() ? "-" : text;
}

std::string SummarySection(const nlohmann::json& summary)
{
    // Members read with [] must be present, because a const json cannot supply a missing key.
    // Those read with value() fall back to the default, but only when the key is absent; a value
    // of an incompatible type throws.
    std::ostringstream out;
    bool succeeded = summary.value("succeeded", false);
    out << "<section class=\"summary\"><h2>Summary</h2><p>After " << Seconds(summary["duration_s"]) << ": "
        << (succeeded ? "<span class=\"ok\">every captured photo was published</span>"
                      : "<span class=\"failed\">FAILED</span>")
        << "</p>\n<table class=\"counts\"><tr>";
    // Each entry serves both as the column heading and as the key looked up in "counts", so the
    // outcome texts must equal the keys the summary uses. A key that is not there is shown as 0.
    std::vector<std::string> columns = {"captured"};
    for (AssetOutcome outcome : kOutcomes) {
        columns.push_back(ToText(outcome));
    }
    for (const std::string& column : columns) {
        out << "<th>" << column << "</th>";
    }
    out << "</tr><tr>";
    for (const std::string& column : columns) {
        out << Cell(summary["counts"].value(column, nlohmann::json(0)).dump(), true);
    }
    out << "</tr></table>\n<table class=\"assets\"><tr><th>photo</th><th>outcome</th><th>capture to publication</th>"
           "<th>rollbacks</th><th>where the time went</th></tr>\n";
    for (const nlohmann::json& asset : summary["assets"]) {
        out << "<tr class=\"asset\">" << Cell(asset.value("name", "")) << Cell(asset.value("outcome", ""))
            << Cell(Seconds(asset["capture_to_publication_s"]), true) << Cell(asset["rollbacks"].dump(), true)
            << Cell(WaitedHtml(asset["waited_s"])) << "</tr>\n";
    }
    out << "</table>\n";
    for (const nlohmann::json& expect : summary["expectations"]) {
        bool held = expect.value("held", false);
        // Both alternatives also finish the class attribute and the opening tag, which is why the
        // quote and bracket sit inside the strings.
        out << "<div class=\"expectation\"><span class=\"" << (held ? "ok\">Held" : "failed\">FAILED")
            << "</span>: " << XmlEscaped(expect.value("expect", "")) << " (line " << expect["line"].dump()
            << ")</div>\n";
    }
    for (const nlohmann::json& failure : summary["failures"]) {
        // get throws if a failure is not a string, so the summary must hold plain texts here.
        out << "<div class=\"failure\"><span class=\"failed\">FAILED</span>: " << XmlEscaped(failure.get<std::string>())
            << "</div>\n";
    }
    out << "</section>\n";
    return out.str();
}

std::string TimelineSection(const std::string& svg)
{
    if (svg.empty()) {
        return {};
    }
    // Inline: without the XML declaration, which only a file of its own may carry.
    size_t start = svg.find("<svg");
    // Everything before the "<svg" tag is cut off. If there is no such tag, the heading and the
    // hint still appear, without a picture.
    return "<section class=\"timeline\"><h2>Timeline</h2>\n" +
           (start == std::string::npos ? std::string() : svg.substr(start)) +
           "<p>Hover a stretch, a mark or a line for its details.</p></section>\n";
}

std::string ReasonsSection(const nlohmann::json& summary)
{
    std::ostringstream out;
    out << "<section class=\"reasons\"><h2>Each photo's reasons</h2>\n";
    for (const nlohmann::json& asset : summary["assets"]) {
        out << "<details class=\"photo\"><summary>" << XmlEscaped(asset.value("name", "")) << ": "
            << XmlEscaped(asset.value("outcome", "")) << ", " << Seconds(asset["capture_to_publication_s"])
            << "</summary>\n<table><tr><th>from</th><th>to</th><th>for</th><th>reason</th><th>detail</th></tr>\n";
        for (const nlohmann::json& span : asset["reasons"]) {
            double from = span.value("from_s", 0.0);
            double to = span.value("to_s", 0.0);
            std::string reason = span.value("reason", "");
            for (WaitReason known : kWaitReasons) {
                // Swaps the summary's key for the readable text; a reason that matches no known
                // key stays as it is.
                reason = reason == ToKey(known) ? ToText(known) : reason;
            }
            // The duration is computed here rather than read from the span: from 1.25 to 3.5 gives
            // "2.250 s".
            out << "<tr class=\"reason\">" << Cell(FixedText(from, 3) + " s", true)
                << Cell(FixedText(to, 3) + " s", true) << Cell(FixedText(to - from, 3) + " s", true) << Cell(reason)
                << Cell(span.value("detail", "")) << "</tr>\n";
        }
        out << "</table></details>\n";
    }
    out << "</section>\n";
    return out.str();
}

std::string ConfigSection(const std::string& text)
{
    if (text.empty()) {
        return {};
    }
    return "<section class=\"config\"><h2>The configuration explained</h2>\n<pre>" + XmlEscaped(text) +
           "</pre></section>\n";
}

std::string LogSection(const RunPage& run)
{
    std::ostringstream out;
    // The number shown counts only the lines kept; those left out come on top of it and are
    // mentioned only when there are some.
    out << "<section class=\"log\"><h2>Log lines</h2>\n<details class=\"log-lines\"><summary>The library's "
        << run.logLines.size() << " log lines"
        << (run.logLinesLeftOut > 0 ? " (the first " + std::to_string(run.logLinesLeftOut) + " are left out)" : "")
        << "</summary>\n<pre>";
    for (const std::string& line : run.logLines) {
        out << XmlEscaped(line) << "\n";
    }
    out << "</pre></details></section>\n";
    return out.str();
}

std::string Page(const std::string& title, const std::string& body)
{
    // The title is escaped here, but the body is taken as finished markup, so whoever builds it
    // must have escaped its texts already.
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + XmlEscaped(title) +
           "</title><style>" + kStyle + "</style></head>\n<body>\n<h1>" + XmlEscaped(title) + "</h1>\n" + body +
           "</body></html>\n";
}

std::string RunBody(const RunPage& run)
{
    return SummarySection(run.summary) + TimelineSection(run.timelineSvg) + ReasonsSection(run.summary) +
           ConfigSection(run.configText) + LogSection(run);
}

}  // namespace

std::string RunReportHtml(const RunPage& run) { return Page("kelvora-sim: " + run.title, RunBody(run)); }

std::string CompareReportHtml(const std::string& title, const std::string& comparison,
                              const std::vector<std::pair<RunPage, RunPage>>& runs)
{
    std::string body = "<section class=\"comparison\"><h2>Comparison</h2>\n" + comparison + "</section>\n";
    for (const auto& [a, b] : runs) {
        // The first run of a pair is A and the second is B. Both get the full set of sections, so
        // the two columns can be read against each other.
        body += "<div class=\"side-by-side\"><div class=\"run run-a\"><h2>A: " + XmlEscaped(a.title) + "</h2>\n" +
                RunBody(a) + "</div><div class=\"run run-b\"><h2>B: " + XmlEscaped(b.title) + "</h2>\n" + RunBody(b) +
                "</div></div>\n";
    }
    return Page("kelvora-sim: " + title, body);
}

}  // namespace KelvoraSim
