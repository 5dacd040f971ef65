/*
 * Reduces run summaries to figures and sets two runs, A and B, against each other as a text or an
 * HTML table. FiguresOf reads one JSON summary into per-photo figures, and Merged derives the
 * totals from those photos, for one run or for several. PhotoRows and TotalRows turn the figures
 * into ready-made Row texts, which TextTable and HtmlTable only lay out, so both outputs show the
 * same values. Differences are B minus A throughout. Percentile needs ascending values, an order
 * that Merged establishes.
 */
#include "record/RunComparison.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "record/NumberText.h"
#include "record/XmlText.h"

namespace KelvoraSim {

namespace {

// A stretch of the run during which the device was hot or low on battery.
struct Span {
    double from = 0;
    double to = 0;
};

// The stretches during which the scenario's `verb` lines ("thermal 3", "battery 15") keep `bad`
// true, up to `end`.
std::vector<Span> SpansOf(const nlohmann::json& scenario, const std::string& verb, bool (*bad)(int), double end)
{
    std::vector<Span> spans;
    bool inside = false;
    double since = 0;
    for (const nlohmann::json& mark : scenario) {
        std::string event = mark.value("event", "");
        // Matches only at the start of the event, and the added space keeps a longer word that
        // begins with the verb from matching.
        if (event.rfind(verb + " ", 0) != 0) {
            continue;
        }
        // Reads the number right after the space; atoi gives 0 when there is none.
        int value = std::atoi(event.c_str() + verb.size() + 1);
        double at = mark.value("at_s", 0.0);
        // Only a change of state opens or closes a stretch. With bad marks at 10 and 15 and a good
        // one at 25, the result is {10, 25}, because the second bad mark leaves the start alone.
        // This relies on the marks being in time order.
        if (bad(value) && !inside) {
            since = at;
        } else if (!bad(value) && inside) {
            spans.push_back({since, at});
        }
        inside = bad(value);
    }
    // A stretch that is still open when the marks run out lasts until the end of the run.
    if (inside) {
        spans.push_back({since, end});
    }
    return spans;
}

double Overlap(double from, double to, const std::vector<Span>& spans)
{
    double total = 0;
    for (const Span& span : spans) {
        // A span that does not touch the range would give a negative length, hence the floor of 0.
        // For 5 to 20 against {0, 8} and {15, 30} the sum is 3 + 5 = 8. Spans must not overlap one
        // another, or the shared time would count twice; SpansOf produces separate ones.
        total += std::max(0.0, std::min(to, span.to) - std::max(from, span.from));
    }
    return total;
}

std::string Signed(double value)
{
    char text[32];
    // Differences that would round to zero are set to 0.0 first, so -0.003 prints as "+0.00" and
    // not as "-0.00".
    std::snprintf(text, sizeof(text), "%+.2f", std::abs(value) < 0.005 ? 0.0 : value);
    return text;
}

std::string Published(const PhotoFigures* photo)
{
    // A null pointer means the photo does not occur in that run, which differs from a photo that
    // occurs but has no publication time: that one shows its outcome alone.
    if (photo == nullptr) {
        return "-";
    }
    return photo->outcome + (photo->toPublication ? " " + FixedText(*photo->toPublication, 2) + " s" : std::string());
}

// One row of the comparison: its label and its A, B and B - A cells.
struct Row {
    std::string label;
    std::string a;
    std::string b;
    std::string difference;
};

std::vector<Row> PhotoRows(const std::vector<ScenarioComparison>& scenarios)
{
    std::vector<Row> rows;
    for (const ScenarioComparison& compared : scenarios) {
        // Collects the names of both runs without duplicates, so a photo that only one of them has
        // still gets a row.
        std::vector<std::string> names;
        for (const auto* figures : {&compared.a, &compared.b}) {
            for (const auto& [name, photo] : figures->photos) {
                if (std::find(names.begin(), names.end(), name) == names.end()) {
                    names.push_back(name);
                }
            }
        }
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            auto a = compared.a.photos.find(name);
            auto b = compared.b.photos.find(name);
            const PhotoFigures* pa = a == compared.a.photos.end() ? nullptr : &a->second;
            const PhotoFigures* pb = b == compared.b.photos.end() ? nullptr : &b->second;
            std::string difference = "-";
            // A difference needs a publication time on both sides, otherwise the cell stays "-".
            // With 3.50 s under A and 2.25 s under B it reads "-1.25 s", so a negative value means
            // B was quicker.
            if (pa != nullptr && pb != nullptr && pa->toPublication && pb->toPublication) {
                difference = Signed(*pb->toPublication - *pa->toPublication) + " s";
            }
            rows.push_back({compared.scenario + " " + name, Published(pa), Published(pb), difference});
        }
    }
    return rows;
}

std::vector<Row> TotalRows(const RunFigures& a, const RunFigures& b)
{
    std::vector<Row> rows;
    auto seconds = [&](const std::string& label, double va, double vb) {
        rows.push_back({label, FixedText(va, 2) + " s", FixedText(vb, 2) + " s", Signed(vb - va) + " s"});
    };
    auto count = [&](const std::string& label, int va, int vb) {
        // to_string writes the minus sign itself, so only the plus has to be added; equal counts
        // give "+0".
        rows.push_back(
            {label, std::to_string(va), std::to_string(vb), (vb >= va ? "+" : "") + std::to_string(vb - va)});
    };
    // Counts the photos that have a publication time, whatever their outcome says.
    count("photos published", static_cast<int>(a.toPublication.size()), static_cast<int>(b.toPublication.size()));
    seconds("capture to publication p50", Percentile(a.toPublication, 50), Percentile(b.toPublication, 50));
    seconds("capture to publication p95", Percentile(a.toPublication, 95), Percentile(b.toPublication, 95));
    seconds("capture to publication max", Percentile(a.toPublication, 100), Percentile(b.toPublication, 100));
    count("processed", a.processed, b.processed);
    count("escaped", a.escaped, b.escaped);
    count("rollbacks", a.rollbacks, b.rollbacks);
    seconds("processed while hot (thermal " + std::to_string(kHotThermalLevel) + " or more)", a.processedHot,
            b.processedHot);
    seconds("processed on low battery (" + std::to_string(kLowBatteryPercent) + " % or less)", a.processedLow,
            b.processedLow);
    return rows;
}

RunFigures Totals(const std::vector<ScenarioComparison>& scenarios, bool sideB)
{
    std::vector<std::pair<std::string, RunFigures>> runs;
    for (const ScenarioComparison& compared : scenarios) {
        // The scenario name goes along so that Merged can keep photos of the same name in
        // different scenarios apart.
        runs.emplace_back(compared.scenario, sideB ? compared.b : compared.a);
    }
    return Merged(runs);
}

void TextTable(std::ostream& out, const std::vector<Row>& rows, const Row& heading)
{
    // Starting from the heading's widths keeps columns at least as wide as their titles. The last
    // column is not measured, since nothing follows it that would need aligning.
    size_t widths[3] = {heading.label.size(), heading.a.size(), heading.b.size()};
    for (const Row& row : rows) {
        widths[0] = std::max(widths[0], row.label.size());
        widths[1] = std::max(widths[1], row.a.size());
        widths[2] = std::max(widths[2], row.b.size());
    }
    auto line = [&](const Row& row) {
        char text[512];
        // The "*" in the format takes its width as an int, so the size_t widths have to be cast.
        // Text beyond the buffer is cut off.
        std::snprintf(text, sizeof(text), "  %-*s  %-*s  %-*s  %s", static_cast<int>(widths[0]), row.label.c_str(),
                      static_cast<int>(widths[1]), row.a.c_str(), static_cast<int>(widths[2]), row.b.c_str(),
                      row.difference.c_str());
        out << text << "\n";
    };
    line(heading);
    for (const Row& row : rows) {
        line(row);
    }
}

void HtmlTable(std::ostream& out, const char* cls, const std::vector<Row>& rows, const Row& heading)
{
    // The class name is written unescaped, so pass a plain literal as ComparisonHtml does; the
    // cell texts are escaped here.
    out << "<table class=\"" << cls << "\"><tr><th>" << XmlEscaped(heading.label) << "</th><th>"
        << XmlEscaped(heading.a) << "</th><th>" << XmlEscaped(heading.b) << "</th><th>"
        << XmlEscaped(heading.difference) << "</th></tr>\n";
    for (const Row& row : rows) {
        out << "<tr><td>" << XmlEscaped(row.label) << "</td><td>" << XmlEscaped(row.a) << "</td><td>"
            << XmlEscaped(row.b) << "</td><td class=\"num\">" << XmlEscaped(row.difference) << "</td></tr>\n";
    }
    out << "</table>\n";
}

const Row kPhotoHeading{"photo", "A", "B", "B - A (to publication)"};
const Row kTotalHeading{"in total", "A", "B", "B - A"};

// Plain functions, because SpansOf takes a function pointer. Both limits are inclusive, but they
// point in opposite directions: heat is bad from its limit upwards, battery from its limit
// downwards.
bool Hot(int level) { return level >= kHotThermalLevel; }
bool Low(int percent) { return percent <= kLowBatteryPercent; }

}  // namespace

RunFigures FiguresOf(const nlohmann::json& summary)
{
    RunFigures figures;
    // Without a summary object the figures stay empty and ran stays false, which tells this case
    // from a run that simply had no photos.
    if (!summary.is_object()) {
        return figures;
    }
    figures.ran = true;
    double end = summary.value("duration_s", 0.0);
    std::vector<Span> hot = SpansOf(summary["scenario"], "thermal", Hot, end);
    std::vector<Span> low = SpansOf(summary["scenario"], "battery", Low, end);
    for (const nlohmann::json& asset : summary["assets"]) {
        PhotoFigures photo;
        photo.outcome = asset.value("outcome", "");
        // Without a number toPublication stays unset, which keeps the photo out of the percentiles
        // instead of counting it as 0 seconds.
        if (asset["capture_to_publication_s"].is_number()) {
            photo.toPublication = asset["capture_to_publication_s"].get<double>();
        }
        photo.rollbacks = asset.value("rollbacks", 0);
        for (const nlohmann::json& span : asset["reasons"]) {
            if (span.value("reason", "") == "processing") {
                // Only the part of the processing that falls into a hot stretch counts: processing
                // from 10 to 16 with heat from 12 to 30 adds 4 seconds. Time that is both hot and
                // low on battery is added to both sums.
                photo.processedHot += Overlap(span.value("from_s", 0.0), span.value("to_s", 0.0), hot);
                photo.processedLow += Overlap(span.value("from_s", 0.0), span.value("to_s", 0.0), low);
            }
        }
        // Photos are keyed by name, so a later asset with the same name replaces the earlier one.
        figures.photos[asset.value("name", "")] = photo;
    }
    // Going through Merged fills in the totals and sorts the times; the empty scenario name leaves
    // the photo names unprefixed.
    return Merged({{"", figures}});
}

RunFigures Merged(const std::vector<std::pair<std::string, RunFigures>>& runs)
{
    // Totals are rebuilt from the photos, and those already present in the inputs are not read.
    // Merging figures that came out of Merged therefore counts nothing twice.
    RunFigures merged;
    for (const auto& [scenario, figures] : runs) {
        merged.ran = merged.ran || figures.ran;
        for (const auto& [name, photo] : figures.photos) {
            merged.photos[scenario.empty() ? name : scenario + "/" + name] = photo;
            if (photo.toPublication) {
                merged.toPublication.push_back(*photo.toPublication);
            }
            merged.processed += photo.outcome == "processed" ? 1 : 0;
            merged.escaped += photo.outcome == "escaped" ? 1 : 0;
            merged.rollbacks += photo.rollbacks;
            merged.processedHot += photo.processedHot;
            merged.processedLow += photo.processedLow;
        }
    }
    // Percentile picks by position, so the times of all runs must be in one ascending order before
    // it is called.
    std::sort(merged.toPublication.begin(), merged.toPublication.end());
    return merged;
}

double Percentile(const std::vector<double>& values, double p)
{
    if (values.empty()) {
        return 0;
    }
    // Takes the nearest rank without interpolating. For four values, p50 gives rank 2 and p95
    // gives ceil(3.8) = 4, the largest. The clamp turns rank 0, from p = 0, into the first value
    // and keeps a p above 100 inside the vector.
    auto rank = static_cast<size_t>(std::ceil(p / 100 * static_cast<double>(values.size())));
    return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

std::string ComparisonText(const std::vector<ScenarioComparison>& scenarios)
{
    std::ostringstream out;
    out << "Per photo (outcome and capture to publication):\n";
    TextTable(out, PhotoRows(scenarios), kPhotoHeading);
    out << "In total, over " << scenarios.size() << " scenario(s):\n";
    TextTable(out, TotalRows(Totals(scenarios, false), Totals(scenarios, true)), kTotalHeading);
    return out.str();
}

std::string ComparisonHtml(const std::vector<ScenarioComparison>& scenarios)
{
    std::ostringstream out;
    out << "<h3>In total, over " << scenarios.size() << " scenario(s)</h3>\n";
    // The HTML page puts the totals before the photos, the reverse of the text output, but both
    // use the same rows and headings.
    HtmlTable(out, "totals", TotalRows(Totals(scenarios, false), Totals(scenarios, true)), kTotalHeading);
    out << "<h3>Per photo</h3>\n";
    HtmlTable(out, "photos", PhotoRows(scenarios), kPhotoHeading);
    return out.str();
}

}  // namespace KelvoraSim
