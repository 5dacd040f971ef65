// Compares the runs of the same scenarios under two configurations A and B (--compare), from their
// JSON summaries: per photo and in total the time from capture to publication (p50, p95 and max
// over the photos published), how many were processed and how many escaped, the rollbacks, and
// the time photos were being processed while the device was hot (thermal level 3 or more) or low
// on battery (20 % or less), as the scenario's thermal and battery lines set it. The thresholds are
// the phone's, not a configuration's, so both sides are measured alike. Pure functions.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace KelvoraSim {

inline constexpr int kHotThermalLevel = 3;
inline constexpr int kLowBatteryPercent = 20;

struct PhotoFigures {
    std::string outcome;                  // "processed", "escaped", ...
    std::optional<double> toPublication;  // seconds; none when never published
    int rollbacks = 0;
    double processedHot = 0;  // seconds processed while hot
    double processedLow = 0;  // seconds processed while low on battery
};

struct RunFigures {
    std::map<std::string, PhotoFigures> photos;  // by name
    std::vector<double> toPublication;           // of every published photo, ascending
    int processed = 0;
    int escaped = 0;
    int rollbacks = 0;
    double processedHot = 0;
    double processedLow = 0;
    bool ran = false;  // there was a summary to read
};

// The figures of one run's summary (null: the run wrote none).
RunFigures FiguresOf(const nlohmann::json& summary);
// The figures of several runs as one (the photos keyed "scenario/photo").
RunFigures Merged(const std::vector<std::pair<std::string, RunFigures>>& runs);
// The nearest-rank percentile `p` (0 to 100) of ascending `values`; 0 when there are none.
double Percentile(const std::vector<double>& values, double p);

struct ScenarioComparison {
    std::string scenario;  // its file name
    RunFigures a;
    RunFigures b;
};

// The comparison in text for a terminal: one row per photo, then the totals with B - A.
std::string ComparisonText(const std::vector<ScenarioComparison>& scenarios);
// The same as an HTML fragment (tables with the classes "photos" and "totals").
std::string ComparisonHtml(const std::vector<ScenarioComparison>& scenarios);

}  // namespace KelvoraSim
