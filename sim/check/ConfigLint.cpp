/*
 * Looks for entries in a configuration that can never take effect or that clash, and returns each
 * as a finding with a JSON pointer to its place. Run walks the strategy types through Type, which
 * hands their tables to Behaviour, Levels and Aborts; the first two also answer whether the table
 * lets a photo through, and Run turns those answers into one finding about the whole strategy. The
 * battery ranges and suffixes are checked on their own afterwards. Everything collects in
 * findings_, in the order of the walk.
 */
#include "check/ConfigLint.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

namespace KelvoraSim {

namespace {

using nlohmann::json;

// The states the library knows for each user behaviour item, as a strategy names them.
const std::map<std::string, std::set<std::string>>& ItemWords()
{
    // Read in two ways: Words checks a strategy's states against it, and AbortScenes builds scene
    // names from it, so a state added here becomes a valid abort scene too.
    static const std::map<std::string, std::set<std::string>> kWords = {
        {"camera", {"open", "close"}},          {"photos", {"open", "close"}},
        {"wechatAlbum", {"open", "close"}},     {"light", {"on", "off"}},
        {"desktop", {"enter", "leave"}},        {"sysLoad", {"high", "interactive", "normal", "resource_limit"}},
        {"host", {"start", "suspend", "stop"}},
    };
    return kWords;
}

// The scenes an abort table may name: "item_state" of every state above, and the camera hardware's.
std::set<std::string> AbortScenes()
{
    std::set<std::string> scenes = {"camera_hal_open", "camera_hal_close"};
    for (const auto& [item, words] : ItemWords()) {
        for (const std::string& word : words) {
            // "sysLoad" with "resource_limit" gives sysLoad_resource_limit. The two scenes set at
            // the start are there by hand because no item is called camera_hal.
            scenes.insert(item + "_" + word);
        }
    }
    return scenes;
}

// Escapes a name for use as one step of a JSON pointer, where "/" separates steps and "~" starts
// an escape: "a/b~c" becomes "a~1b~0c". Going character by character keeps the "~" of a new "~1"
// from being escaped again.
std::string Token(const std::string& name)
{
    std::string token;
    for (char c : name) {
        token += c == '~' ? std::string("~0") : c == '/' ? std::string("~1") : std::string(1, c);
    }
    return token;
}

// The set keeps its words sorted, so a message lists them alphabetically: "close, open".
std::string Listed(const std::set<std::string>& words)
{
    std::string text;
    for (const std::string& word : words) {
        text += (text.empty() ? "" : ", ") + word;
    }
    return text;
}

// Six significant digits without trailing zeros: 20.0 prints as 20 and 33.3333333 as 33.3333.
std::string Number(double value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%g", value);
    return text;
}

// Good for a single run: Run moves the findings out, so LintConfig makes a new object for each
// configuration.
class Linter {
public:
    std::vector<ConfigFinding> Run(const json& config)
    {
        const json& strategy = Member(config, "strategy");
        bool anyProcessable = false;
        if (strategy.is_object()) {
            for (const auto& [type, policy] : strategy.items()) {
                if (policy.is_object()) {
                    // Type stands to the left of || so that it runs for every policy; the other
                    // way round, the first processable type would end the checking and the
                    // warnings of later types would be lost.
                    anyProcessable = Type("/strategy/" + Token(type), policy) || anyProcessable;
                }
            }
            // Also reached when the strategy object holds no policy at all. A strategy that is
            // missing or not an object gets no finding.
            if (!anyProcessable) {
                findings_.push_back({"/strategy",
                                     "no photo could ever be processed: no type has a user behaviour strategy that "
                                     "can match with its temperature and battery allowing it",
                                     true});
            }
        }
        BatteryRanges(Member(config, "battery_range"));
        Suffixes(Member(config, "suffix"));
        // A member is not moved by a plain return; without std::move the whole list would be
        // copied.
        return std::move(findings_);
    }

private:
    static const json& Member(const json& object, const std::string& name)
    {
        static const json kNull;
        return object.is_object() && object.contains(name) ? object.at(name) : kNull;
    }

    void Warn(std::string pointer, std::string message)
    {
        findings_.push_back({std::move(pointer), std::move(message)});
    }

    // Checks one type; whether some photo of it could be processed.
    bool Type(const std::string& at, const json& policy)
    {
        std::vector<std::string> items;
        for (const json& item : Member(policy, "userBehavior_item")) {
            if (item.is_string()) {
                items.push_back(item.get<std::string>());
            }
        }
        // The three results are stored before they are combined, so a failed behaviour table does
        // not keep the thermal and battery tables from being checked. Aborts only warns and has no
        // say in the result.
        bool behaviour = Behaviour(at + "/userBehavior", Member(policy, "userBehavior"), items);
        bool thermal = Levels(at + "/thermal", Member(policy, "thermal"), {"level_0", "level_1", "level_2", "level_3"});
        bool battery = Levels(at + "/battery", Member(policy, "battery"), {"level_1", "level_2", "level_3"});
        Aborts(at + "/abort", Member(policy, "abort"));
        return behaviour && thermal && battery;
    }

    // Shared by the behaviour and level tables. On false the caller skips the whole table, so an
    // unknown mode gives one warning and none for its contents.
    bool Mode(const std::string& at, const std::string& mode)
    {
        if (mode == "defer" || mode == "select") {
            return true;
        }
        Warn(at, "'" + mode + "' is not a mode the library reads (defer or select); this table is never used");
        return false;
    }

    // Whether some strategy names a known state for every item.
    bool Behaviour(const std::string& at, const json& table, const std::vector<std::string>& items)
    {
        // The opposite of Levels, which lets an absent table pass: without a behaviour table
        // nothing can match, so the type cannot be processed.
        if (!table.is_object()) {
            return false;
        }
        bool matchable = false;
        for (const auto& [mode, strategies] : table.items()) {
            if (!Mode(at + "/" + Token(mode), mode) || !strategies.is_object()) {
                continue;
            }
            for (const auto& [name, strategy] : strategies.items()) {
                std::string base = at + "/" + Token(mode) + "/" + Token(name);
                bool complete = true;
                for (const std::string& item : items) {
                    // Words comes first so that the remaining items are still checked after one
                    // has failed. One item without a known state makes the strategy incomplete,
                    // but another strategy can still make the type matchable.
                    complete = Words(base + "/" + Token(item), item, Member(strategy, item)) && complete;
                }
                matchable = matchable || complete;
            }
        }
        return matchable;
    }

    // Checks the words of one item; whether at least one is known.
    bool Words(const std::string& at, const std::string& item, const json& value)
    {
        auto known = ItemWords().find(item);
        if (known == ItemWords().end()) {
            return false;  // the library refuses the file for an unknown item
        }
        // Each word is paired with its own pointer: a single word keeps the item's path, a list
        // adds the index. For camera ["open", "ajar"] the warning points at ".../camera/1", and
        // the result is still true because of "open".
        std::vector<std::pair<std::string, json>> words;
        if (value.is_array()) {
            for (size_t i = 0; i < value.size(); i++) {
                words.emplace_back(at + "/" + std::to_string(i), value[i]);
            }
        } else {
            words.emplace_back(at, value);
        }
        bool any = false;
        for (const auto& [pointer, word] : words) {
            if (word.is_string() && known->second.count(word.get<std::string>()) > 0) {
                // An item the strategy leaves out arrives as null: no warning, but no known state
                // either, so the strategy cannot match.
                any = true;
            } else if (!word.is_null()) {
                Warn(pointer, word.dump() + " is not a state the library knows for " + item + " (" +
                                  Listed(known->second) + "); it never matches");
            }
        }
        return any;
    }

    // Checks a temperature or battery table; whether some level allows processing.
    bool Levels(const std::string& at, const json& table, const std::set<std::string>& levels)
    {
        if (!table.is_object()) {
            return true;  // absent: the library does not refuse for it
        }
        // Defer and select are pooled: one allowing level in either is enough. A table that is
        // present but empty allows nothing.
        bool allows = false;
        for (const auto& [mode, entries] : table.items()) {
            if (!Mode(at + "/" + Token(mode), mode) || !entries.is_object()) {
                continue;
            }
            for (const auto& [level, entry] : entries.items()) {
                std::string pointer = at + "/" + Token(mode) + "/" + Token(level);
                if (levels.count(level) == 0) {
                    Warn(pointer, "'" + level + "' is not a level the library knows (" + Listed(levels) +
                                      "); this entry is never used");
                    continue;
                }
                // Only a plain false forbids; an entry with thresholds counts as allowing,
                // whatever its numbers.
                allows = allows || !entry.is_boolean() || entry.get<bool>();
                for (const char* bound : {"high", "low"}) {
                    // For a boolean entry Member gives null, which is not a number, so the
                    // threshold check passes over it.
                    const json& number = Member(entry, bound);
                    if (number.is_number() && number.get<double>() < 0) {
                        Warn(pointer + "/" + bound,
                             std::string("the threshold \"") + bound + "\" is negative (" + number.dump() + ")");
                    }
                }
            }
        }
        return allows;
    }

    void Aborts(const std::string& at, const json& table)
    {
        if (!table.is_object()) {
            return;
        }
        // Built at the first call and reused for every later type.
        static const std::set<std::string> scenes = AbortScenes();
        for (const auto& [scene, value] : table.items()) {
            if (scenes.count(scene) == 0) {
                Warn(at + "/" + Token(scene),
                     "'" + scene +
                         "' is not a scene the library knows (such as camera_open, photos_open); it never "
                         "aborts anything");
            }
        }
    }

    void BatteryRanges(const json& ranges)
    {
        if (!ranges.is_object()) {
            return;
        }
        std::vector<std::pair<std::pair<double, double>, std::string>> sorted;
        for (const auto& [level, range] : ranges.items()) {
            // Ranges of another shape are left out, since the comparison needs two numbers.
            if (range.is_array() && range.size() == 2 && range[0].is_number() && range[1].is_number()) {
                sorted.push_back({{range[0].get<double>(), range[1].get<double>()}, level});
            }
        }
        // Pairs sort by lower bound, then by upper bound, which puts neighbouring ranges next to
        // each other whatever their names.
        std::sort(sorted.begin(), sorted.end());
        for (size_t i = 1; i < sorted.size(); i++) {
            double gapFrom = sorted[i - 1].first.second;
            double gapTo = sorted[i].first.first;
            // [0, 20] followed by [30, 100] is reported as a gap between 20 and 30. Ranges that
            // touch, such as [0, 20] and [20, 100], leave none, as the upper bound belongs to its
            // range.
            if (gapTo > gapFrom) {
                Warn("/battery_range/" + Token(sorted[i].second),
                     "a gap between the battery ranges " + sorted[i - 1].second + " and " + sorted[i].second +
                         ": a battery between " + Number(gapFrom) + " and " + Number(gapTo) + " % has no level");
            }
        }
    }

    void Suffixes(const json& suffixes)
    {
        if (!suffixes.is_object()) {
            return;
        }
        for (const auto& [type, table] : suffixes.items()) {
            const json& both = Member(table, "double");
            const json& original = Member(both, "original");
            const json& processed = Member(both, "processed");
            // Two missing suffixes leave nothing to tell the names apart, so a type without a
            // "double" table is warned about as well.
            bool same = (original.is_null() || original == "") && (processed.is_null() || processed == "");
            // Adds the case of two equal texts; if only one side has a suffix, the names differ
            // and no warning is given.
            same = same || (original.is_string() && original == processed);
            if (same) {
                Warn("/suffix/" + Token(type) + "/double",
                     "both pictures of a double-publish " + type +
                         " photo get the same file name: its processed picture overwrites its unprocessed one");
            }
        }
    }

    std::vector<ConfigFinding> findings_;
};

}  // namespace

std::vector<ConfigFinding> LintConfig(const json& config) { return Linter().Run(config); }

}  // namespace KelvoraSim
