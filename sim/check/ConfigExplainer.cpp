/*
 * Prints a configuration as prose, section by section, straight to the stream. ExplainConfig sorts
 * the type names, then for each type has Behaviour, Levels and Abort describe its tables, and ends
 * with what the first type's defer tables imply, the battery ranges and the delays. Behaviour and
 * Abort share one path: Items gives the item names, Combinations multiplies out a strategy's
 * words, and Matchable keeps the complete ones. Lookups of members that may be absent go through
 * Member, which answers null, so a missing table reads as an empty one instead of throwing.
 * Nothing is kept between calls except constant tables.
 */
#include "check/ConfigExplainer.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace KelvoraSim {

namespace {

using nlohmann::json;

// "camera closed", "screen off", "system load high": one item's state in words.
std::string StateWords(const std::string& item, const std::string& word)
{
    static const std::map<std::string, std::string> kItems = {
        {"camera", "camera"}, {"photos", "photos"},       {"wechatAlbum", "WeChat album"},
        {"light", "screen"},  {"sysLoad", "system load"}, {"host", "host"}};
    static const std::map<std::string, std::string> kWords = {
        {"open", "open"},     {"close", "closed"},
        {"on", "on"},         {"off", "off"},
        {"high", "high"},     {"interactive", "interactive"},
        {"normal", "normal"}, {"resource_limit", "resource-limited"},
        {"start", "started"}, {"suspend", "suspended"},
        {"stop", "stopped"}};
    auto itemWords = kItems.find(item);
    auto stateWords = kWords.find(word);
    // Both words must be known, or the pair is printed raw: "desktop" has no entry above, so its
    // state "enter" comes out as "desktop enter".
    if (itemWords == kItems.end() || stateWords == kWords.end()) {
        return item + " " + word;
    }
    return itemWords->second + " " + stateWords->second;
}

// The combinations one strategy object stands for, built as the library builds its keys (the first
// item varies fastest). An empty list of words empties the list, and the next item starts it again,
// so a combination may lack some items; such a combination can never match.
std::vector<std::vector<std::string>> Combinations(const std::vector<std::string>& items, const json& strategy)
{
    // With camera [open, close] and light [on, off], the first item gives {camera open} and
    // {camera closed}; the second extends both with "screen on", then both with "screen off", four
    // combinations in all.
    std::vector<std::vector<std::string>> result;
    for (const std::string& item : items) {
        std::vector<std::string> words;
        // The conditional yields a copy, whose life this reference extends. A strategy that is no
        // object contains nothing and so gives null, which adds no words.
        const json& value = strategy.contains(item) ? strategy.at(item) : json();
        if (value.is_string()) {
            words.push_back(value.get<std::string>());
        } else if (value.is_array()) {
            for (const json& w : value) {
                words.push_back(w.is_string() ? w.get<std::string>() : w.dump());
            }
        }
        std::vector<std::vector<std::string>> next;
        for (const std::string& word : words) {
            // True for each word of the first item, since result is replaced only after the words
            // are done, and true again after an item without words. With items camera, photos,
            // light and no words for photos, light starts afresh and ends with combinations of one
            // state instead of three.
            if (result.empty()) {
                next.push_back({StateWords(item, word)});
                continue;
            }
            for (const auto& combination : result) {
                next.push_back(combination);
                next.back().push_back(StateWords(item, word));
            }
        }
        result = std::move(next);
    }
    return result;
}

// The combinations that name every item, the only ones a current behaviour can match.
std::vector<std::vector<std::string>> Matchable(std::vector<std::vector<std::string>> combinations, size_t items)
{
    // A combination that lost items on the way is shorter than the item list, so its length alone
    // tells whether it is complete.
    combinations.erase(
        std::remove_if(combinations.begin(), combinations.end(), [items](const auto& c) { return c.size() != items; }),
        combinations.end());
    return combinations;
}

// The separator goes in front of a part once there is text before it, so a single part gets none
// and an empty list gives an empty text.
std::string Joined(const std::vector<std::string>& parts, const std::string& separator = ", ")
{
    std::string text;
    for (const std::string& part : parts) {
        text += (text.empty() ? "" : separator) + part;
    }
    return text;
}

// Returns a reference into the object, or to one shared null, so the object passed must outlive
// the result. As null has no members either, calls can be nested: Member(Member(policy,
// "thermal"), "defer") is null when either level is missing.
const json& Member(const json& object, const std::string& name)
{
    static const json kNull;
    return object.is_object() && object.contains(name) ? object.at(name) : kNull;
}

// Looping over null runs zero times, so a policy without the list has no items. Entries that are
// not strings are skipped and do not count towards the length a combination must reach.
std::vector<std::string> Items(const json& policy)
{
    std::vector<std::string> items;
    for (const json& item : Member(policy, "userBehavior_item")) {
        if (item.is_string()) {
            items.push_back(item.get<std::string>());
        }
    }
    return items;
}

// Pools the combinations of all strategies under one mode, since any of them may match. They are
// collected before anything is printed because the count comes first in the text.
void Behaviour(const json& policy, const std::string& mode, const std::string& intro, std::ostream& out)
{
    std::vector<std::vector<std::string>> all;
    const json& strategies = Member(Member(policy, "userBehavior"), mode);
    if (strategies.is_object()) {
        for (const auto& [name, strategy] : strategies.items()) {
            std::vector<std::string> items = Items(policy);
            for (auto& combination : Matchable(Combinations(items, strategy), items.size())) {
                // Two strategies may overlap: one with light [on, off] and one with light off,
                // both with camera close, give two combinations, not three. Comparing whole
                // vectors works because each was built in the same item order.
                if (std::find(all.begin(), all.end(), combination) == all.end()) {
                    all.push_back(std::move(combination));
                }
            }
        }
    }
    out << "  " << intro << " (" << mode << "): ";
    if (all.empty()) {
        out << "never.\n";
        return;
    }
    out << all.size() << (all.size() == 1 ? " combination" : " combinations") << "\n";
    for (const auto& combination : all) {
        out << "    - " << Joined(combination) << "\n";
    }
}

// What the engine does with an asset at its rollback limit, for every place that explains it.
std::string RollbackLimitText(const std::string& limit)
{
    // The limit arrives as dumped JSON, so a policy without "rollback" shows the word null here.
    return "Rollback limit: " + limit +
           "; an asset rolled back that often is no longer sent to full processing: one with its unprocessed "
           "picture is published unprocessed; a serialized-only one (no picture to escape with) is kept, with its "
           "row, and tried again after 1 min (doubling to 1 h) and whenever the post-processing service connects. "
           "Each restart of the host counts as one rollback of every unfinished asset.";
}

// The two thresholds add up: high 5 and low 3 read as taken out while fewer than 8 were taken out,
// and processed fully while fewer than 5. A threshold that is missing or not an integer counts as
// 0.
std::string LevelEntry(const json& entry)
{
    if (entry.is_boolean()) {
        return entry.get<bool>() ? "yes" : "no";
    }
    long long high = Member(entry, "high").is_number_integer() ? Member(entry, "high").get<long long>() : 0;
    long long low = Member(entry, "low").is_number_integer() ? Member(entry, "low").get<long long>() : 0;
    return "taken out for processing while fewer than " + std::to_string(high + low) +
           " assets were taken out since the count was cleared; processed fully while fewer than " +
           std::to_string(high) + ", otherwise published unprocessed";
}

// Goes through the known levels, not the table's own entries, so that a level the table leaves out
// still gets a line saying no. An entry written as null reads the same as a missing one.
void Levels(const json& policy, const std::string& table, const std::string& mode, const std::vector<std::string>& all,
            std::ostream& out)
{
    const json& entries = Member(Member(policy, table), mode);
    out << "  " << (table == "thermal" ? "Temperature" : "Battery") << " (" << mode << "):\n";
    for (const std::string& level : all) {
        const json& entry = Member(entries, level);
        out << "    " << level << ": " << (entry.is_null() ? "no (not listed)" : LevelEntry(entry)) << "\n";
    }
    // Entries under other names would go unseen in the loop above, so they are gathered and named
    // on one line at the end.
    std::vector<std::string> extra;
    if (entries.is_object()) {
        for (const auto& [level, entry] : entries.items()) {
            if (std::find(all.begin(), all.end(), level) == all.end()) {
                extra.push_back(level);
            }
        }
    }
    if (!extra.empty()) {
        out << "    (" << Joined(extra) << ": not a level the device reports, never used)\n";
    }
}

// Each scene ends in one of three ways: always, never, or only in the listed combinations.
void Abort(const json& policy, std::ostream& out)
{
    const json& abort = Member(policy, "abort");
    if (!abort.is_object() || abort.empty()) {
        out << "  Abort scenes: none; nothing the user does stops the processing of an asset of this type.\n";
        return;
    }
    out << "  Abort scenes (running processing of an asset of this type is stopped and the asset requeued):\n";
    for (const auto& [scene, value] : abort.items()) {
        std::string also = scene == "camera_open" ? " (the camera hardware opening counts as camera_open)" : "";
        std::vector<std::string> items = Items(policy);
        // A scene whose value is not an object has no combinations and so falls under "always"
        // below.
        std::vector<std::vector<std::string>> combinations =
            value.is_object() ? Combinations(items, value) : std::vector<std::vector<std::string>>{};
        // The library aborts whatever the user does when the scene has no combination at all.
        if (combinations.empty()) {
            // This must be decided before Matchable runs, as afterwards an empty list could also
            // mean that all were incomplete. With items camera and light, a scene naming only
            // camera ends with no combination and is "always"; one naming only light leaves a
            // combination of one state, which Matchable drops, and is "never".
            out << "    - " << scene << ": always" << also << "\n";
            continue;
        }
        combinations = Matchable(std::move(combinations), items.size());
        if (combinations.empty()) {
            out << "    - " << scene << ": never (its states cannot all hold at once)\n";
            continue;
        }
        std::vector<std::string> texts;
        for (const auto& combination : combinations) {
            texts.push_back(Joined(combination));
        }
        out << "    - " << scene << ": only when " << Joined(texts, "; or ") << also << "\n";
    }
}

// The greatest level word of the first type's defer table; empty when the table has none.
std::string GreatestDeferLevel(const json& policy, const std::string& table)
{
    // Names are compared as text, and the entry's value plays no part: a level set to false counts
    // like one set to true.
    std::string greatest;
    const json& entries = Member(Member(policy, table), "defer");
    if (entries.is_object()) {
        for (const auto& [level, entry] : entries.items()) {
            greatest = std::max(greatest, level);
        }
    }
    return greatest;
}

// "at thermal level_3 (only there: level_4 does not count)"; the level is matched exactly.
std::string OnlyAt(const std::string& level, const std::string& table, const std::string& highest)
{
    // For the thermal table with highest level_4, level_3 gets the added remark and level_4 does
    // not, as nothing lies above it.
    if (level.empty()) {
        return "never (no " + table + " defer levels)";
    }
    std::string text = "at " + table + " " + level;
    if (level < highest) {
        text += " (only there: a higher level does not count)";
    }
    return text;
}

// Says which value is in force for each delay and, when that is the default, whether the member
// was absent or of the wrong kind.
void Delays(const json& config, std::ostream& out)
{
    const json& delay = Member(config, "delay");
    struct Second {
        const char* key;
        int fallback;
        const char* meaning;
    };
    // The same defaults stand in ScaleConfigDelays, where spin's 500 ms is 0.5 s; a change to one
    // table must be made in the other.
    const Second seconds[] = {
        {"process", 15, "wait for the result of one processing request"},
        {"dispatch", 3, "wait for the decision which asset goes next"},
        {"preloIdle", 10, "wait for the capture service to become idle"},
        {"vaskComm", 3, "wait to reach the post-processing service"},
    };
    out << "Delays:\n";
    for (const Second& s : seconds) {
        const json& value = Member(delay, s.key);
        std::string note = value.is_null()             ? " (default)"
                           : value.is_number_integer() ? ""
                                                       : " (default: the file's value is not a whole number)";
        long long v = value.is_number_integer() ? value.get<long long>() : s.fallback;
        out << "  " << s.key << ": " << v << " s" << note << ", " << s.meaning << "\n";
    }
    const json& spin = Member(delay, "spin");
    long long ms = 500;
    std::string note = " (default)";
    if (spin.is_number_float()) {
        double scaled = spin.get<double>() * 1000;
        // Converting a double that the integer type cannot hold is undefined, hence the clamp
        // before the cast; a product that overflows to infinity falls back to 500. The cast drops
        // the fraction: 0.25 s gives 250 ms, while 0.0004 s gives 0 ms and is described as polling
        // without pause.
        ms = std::isfinite(scaled) ? static_cast<long long>(std::clamp(scaled, -2147483648.0, 2147483647.0)) : 500;
        note = "";
    } else if (!spin.is_null()) {
        note = " (default: the file's value is not a fraction; write 1.0, not 1)";
    }
    out << "  spin: " << ms << " ms" << note << ", "
        << (ms > 0 ? "between two polls of the capture service" : "the capture service is polled without pause")
        << "\n";
}

void BatteryRanges(const json& config, std::ostream& out)
{
    const json& ranges = Member(config, "battery_range");
    out << "Battery levels (a percentage p is in a level when lower < p <= upper; tried in this order, first match "
           "wins):\n";
    if (!ranges.is_object() || ranges.empty()) {
        out << "  none: no battery level is ever reported, so the battery tables see no level\n";
        return;
    }
    // Keyed by name to fix the printed order, which the heading promises is the order the levels
    // are tried in.
    std::map<std::string, json> sorted;
    for (const auto& [level, range] : ranges.items()) {
        sorted[level] = range;
    }
    for (const auto& [level, range] : sorted) {
        // Printed as it stands and skipped, because at(0) and at(1) below need an array of two.
        if (!range.is_array() || range.size() != 2) {
            out << "  " << level << ": " << range.dump() << " (not a range of two numbers)\n";
            continue;
        }
        // The lower bound is outside and the upper one inside: with [20, 50], 20 % is not in the
        // level and 50 % is.
        out << "  " << level << ": more than " << range.at(0).dump() << " % and at most " << range.at(1).dump() << " %";
        if (level != "level_1" && level != "level_2" && level != "level_3") {
            out << " (not a battery level: a percentage here reports no level)";
        }
        out << "\n";
    }
}

}  // namespace

// Types are sorted before anything is printed, since the list, the sections and the choice of the
// first type for the hot and low-battery lines all depend on that order.
void ExplainConfig(const json& config, std::ostream& out)
{
    const json& strategy = Member(config, "strategy");
    // The scheduler keeps the types with a policy object in descending byte order of their names.
    std::vector<std::string> types;
    if (strategy.is_object()) {
        for (const auto& [name, policy] : strategy.items()) {
            // "default" sits among the types but names one of them instead of holding a policy, so
            // it must not be listed as a type.
            if (name != "default" && policy.is_object()) {
                types.push_back(name);
            }
        }
    }
    // Sorting through reverse iterators puts the greatest name at the front.
    std::sort(types.rbegin(), types.rend());
    std::string defaultType =
        Member(strategy, "default").is_string() ? Member(strategy, "default").get<std::string>() : "";

    out << "Asset types, in the order the scheduler considers them: " << Joined(types) << "\n";
    out << "Default type: " << defaultType
        << " (its user-behaviour defer strategies decide when processing may start)\n";
    out << "Of the types allowed at a moment, photos the user opened go first, then the newest.\n";

    static const std::vector<std::string> kThermal = {"level_0", "level_1", "level_2", "level_3", "level_4"};
    static const std::vector<std::string> kBattery = {"level_1", "level_2", "level_3"};
    for (const std::string& type : types) {
        const json& policy = strategy.at(type);
        out << "\n" << type << "\n";
        Behaviour(policy, "defer", "Processed on its own", out);
        Behaviour(policy, "select", "Processed while the user views photos", out);
        out << "  Each combination also needs the camera hardware closed and the capture service idle.\n";
        Levels(policy, "thermal", "defer", kThermal, out);
        Levels(policy, "thermal", "select", kThermal, out);
        Levels(policy, "battery", "defer", kBattery, out);
        Levels(policy, "battery", "select", kBattery, out);
        Abort(policy, out);
        out << "  " << RollbackLimitText(Member(policy, "rollback").dump()) << "\n";
    }
    // Without any type there is no first one to read, and front() on an empty vector is undefined.
    if (!types.empty()) {
        const json& first = strategy.at(types.front());
        std::string hot = GreatestDeferLevel(first, "thermal");
        std::string low = GreatestDeferLevel(first, "battery");
        out << "\nFrom the defer tables of " << types.front() << ", the first type:\n";
        out << "  The device counts as hot " << OnlyAt(hot, "thermal", "level_4") << ".\n";
        out << "  The device counts as low on battery " << OnlyAt(low, "battery", "level_3") << ".\n";
        out << "  While it is, a common photo opened alone in the gallery no longer brings the photos taken just "
            << "before and after it forward with it.\n";
    }
    out << "\n";
    BatteryRanges(config, out);
    Delays(config, out);
}

}  // namespace KelvoraSim
