/*
 * Checks ScaleConfigDelays, which divides the delays of a configuration text by the speed and
 * returns the new text with a note for each delay that rounding changes. The tests cover the
 * example configuration, delays that are absent or of the wrong kind, and texts that must come
 * back as they were.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "TempDir.h"
#include "app/SpeedUp.h"

namespace KelvoraSim {
namespace {

TEST(SpeedUp, ScalesEveryDelayAndSaysWhichCannotBeScaledExactly)
{
    const std::string example = testing::ReadText(KELVORA_TEST_DATA_DIR "/config/example.json");
    ScaledConfig scaled = ScaleConfigDelays(example, 10);
    // The ordered type keeps the members in text order; plain nlohmann::json sorts its keys and
    // would hide a reordering.
    nlohmann::ordered_json config = nlohmann::ordered_json::parse(scaled.text);
    // Whole seconds, rounded, never below 1; the spin exactly.
    EXPECT_EQ(config["delay"], nlohmann::ordered_json::parse(
                                   R"({"process": 2, "dispatch": 1, "preloIdle": 1, "vaskComm": 1, "spin": 0.05})"));
    EXPECT_EQ(config.begin().key(), "deferred_queue") << "the members keep their order";
    EXPECT_EQ(config["strategy"], nlohmann::ordered_json::parse(example)["strategy"]);
    // preloIdle gets no note because 10 s at speed 10 is exactly 1 s.
    EXPECT_EQ(scaled.notes,
              (std::vector<std::string>{
                  "delay process: 15 s is played as 2 s, not 1.5 s (the library reads it in whole seconds)",
                  "delay dispatch: 3 s is played as 1 s, not 0.3 s (the library reads it in whole seconds)",
                  "delay vaskComm: 3 s is played as 1 s, not 0.3 s (the library reads it in whole seconds)",
              }));
}

TEST(SpeedUp, MissingOrWrongKindDelaysScaleTheLibrarysDefaults)
{
    ScaledConfig scaled = ScaleConfigDelays(R"({"delay": {"process": 20.0, "spin": 1}})", 2);
    nlohmann::json delay = nlohmann::json::parse(scaled.text)["delay"];
    EXPECT_EQ(delay["process"], 8);  // 20.0 is not whole: the default 15, halved and rounded
    EXPECT_EQ(delay["dispatch"], 2);
    EXPECT_EQ(delay["preloIdle"], 5);
    EXPECT_DOUBLE_EQ(delay["spin"].get<double>(), 0.25);  // 1 is not a fraction: the default 0.5
}

TEST(SpeedUp, LeavesTheTextAloneAtSpeedOneOrWhenItIsNotAnObject)
{
    // The texts must come back byte for byte, so they may not be parsed and written out again. The
    // first case is valid but at speed 1; the others offer no delay object to scale.
    for (const auto& [text, speed] : {std::pair<std::string, double>{R"({"delay": {"process": 15}})", 1},
                                      {"not json {", 10},
                                      {"[1, 2]", 10},
                                      {R"({"delay": [15, 3]})", 10}}) {
        ScaledConfig scaled = ScaleConfigDelays(text, speed);
        EXPECT_EQ(scaled.text, text);
        EXPECT_TRUE(scaled.notes.empty());
    }
}

}  // namespace
}  // namespace KelvoraSim
