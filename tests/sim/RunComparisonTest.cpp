/*
 * Checks the arithmetic behind setting two runs side by side, from single percentiles to the
 * finished text. A run arrives as a JSON summary, FiguresOf turns it into RunFigures, and
 * ComparisonText lays two such sets of figures out with their difference. The tests use
 * hand-written summaries small enough to work out on paper, and share no state.
 */
#include <gtest/gtest.h>

#include <regex>

#include "record/RunComparison.h"

namespace KelvoraSim {
namespace {

TEST(RunComparison, PercentilesAreNearestRank)
{
    // Nearest rank picks a member of the list and does not interpolate: 50 % of ten values is rank
    // 5, giving 5 and not 5.5, and 95 % is rank 9.5, rounded up to 10. A percentage of 0 still
    // gives the first value.
    const std::vector<double> values = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // clang-format off
    const std::pair<double, double> cases[] = {{50, 5}, {95, 10}, {100, 10}, {10, 1}, {0, 1}};
    // clang-format on
    for (const auto& [p, expected] : cases) {
        EXPECT_EQ(Percentile(values, p), expected) << p;
    }
    EXPECT_EQ(Percentile({}, 50), 0);
    EXPECT_EQ(Percentile({7}, 95), 7);
}

// Processing counts as hot or on low battery only for the part of it the scenario's lines made so.
TEST(RunComparison, ProcessingWhileHotOrLowIsTheOverlapWithThoseStretches)
{
    // Thermal 3 at 1 s opens a hot stretch, thermal 4 continues it and thermal 2 ends it at 3 s.
    // The battery lines start again at 0 s, so the list is not in time order across the two kinds.
    nlohmann::json summary = nlohmann::json::parse(R"({
        "duration_s": 10,
        "scenario": [{"at_s": 1, "event": "thermal 3"}, {"at_s": 1.5, "event": "thermal 4"},
                     {"at_s": 3, "event": "thermal 2"}, {"at_s": 0, "event": "battery 15"},
                     {"at_s": 5, "event": "battery 80"}, {"at_s": 8, "event": "battery 20"}],
        "assets": [
          {"name": "P", "outcome": "processed", "capture_to_publication_s": 4, "rollbacks": 1,
           "reasons": [{"reason": "temperature", "from_s": 0, "to_s": 2},
                       {"reason": "processing", "from_s": 2, "to_s": 4}]},
          {"name": "Q", "outcome": "escaped", "capture_to_publication_s": 9.5, "rollbacks": 0,
           "reasons": [{"reason": "processing", "from_s": 7, "to_s": 9.5}]},
          {"name": "W", "outcome": "waiting", "capture_to_publication_s": null, "rollbacks": 2, "reasons": []}]})");
    RunFigures figures = FiguresOf(summary);
    ASSERT_TRUE(figures.ran);
    EXPECT_DOUBLE_EQ(figures.photos["P"].processedHot, 1.0);  // 2 to 3 s
    EXPECT_DOUBLE_EQ(figures.photos["P"].processedLow, 2.0);  // 2 to 4 s, below 20 %
    EXPECT_DOUBLE_EQ(figures.photos["Q"].processedHot, 0.0);
    EXPECT_DOUBLE_EQ(figures.photos["Q"].processedLow, 1.5);  // 8 to 9.5 s, at 20 %
    // W has no publication time and is left out here, yet its two rollbacks count towards the 3
    // below.
    EXPECT_EQ(figures.toPublication, (std::vector<double>{4, 9.5}));
    EXPECT_EQ(figures.processed, 1);
    EXPECT_EQ(figures.escaped, 1);
    EXPECT_EQ(figures.rollbacks, 3);
    EXPECT_FALSE(FiguresOf(nullptr).ran);
}

TEST(RunComparison, TotalsShowBMinusA)
{
    auto run = [](double toPublication) {
        return nlohmann::json{{"duration_s", 10},
                              {"scenario", nlohmann::json::array()},
                              {"assets",
                               {{{"name", "IMG_1"},
                                 {"outcome", "processed"},
                                 {"capture_to_publication_s", toPublication},
                                 {"rollbacks", 0},
                                 {"reasons", nlohmann::json::array()}}}}};
    };
    // The first figures are A and the second B, so 2 - 5 gives -3.00 s: a negative difference
    // means B published sooner.
    std::string text = ComparisonText({{"s.scenario", FiguresOf(run(5)), FiguresOf(run(2))}});
    EXPECT_NE(text.find("s.scenario IMG_1  processed 5.00 s  processed 2.00 s  -3.00 s"), std::string::npos) << text;
    EXPECT_TRUE(std::regex_search(text, std::regex("\n  capture to publication p50 +5.00 s +2.00 s +-3.00 s\n")))
        << text;
}

}  // namespace
}  // namespace KelvoraSim
