/*
 * Parses scenario text line by line into events, collecting errors instead of stopping at the
 * first. ParseScenario cuts each line into tokens, reads the time itself and hands the rest to a
 * LineReader, which picks the verb and fills the event. Checks that span lines (time order,
 * repeated captures, names never captured) stay in ParseScenario, the last of them after the whole
 * text was read. Tokens are views into the text, so the text must outlive the parse; the events
 * keep their own strings.
 */
#include "scenario/ScenarioParser.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>

namespace KelvoraSim {

namespace {

// The verbs that switch one behaviour between two states.
struct SwitchVerb {
    const char* word;
    Verb verb;
    const char* onWord;
    const char* offWord;
};

// Read tries these rows before its other verbs, so a new two-state verb needs a row here and no
// branch there. The words must match those Describe uses, or notes would differ from the file.
constexpr std::array<SwitchVerb, 6> kSwitchVerbs = {{
    {"camera", Verb::CAMERA, "open", "close"},
    {"hal", Verb::HAL, "open", "close"},
    {"prelo", Verb::PRELO, "busy", "idle"},
    {"screen", Verb::SCREEN, "on", "off"},
    {"photos", Verb::PHOTOS, "open", "close"},
    {"wechat", Verb::WECHAT, "open", "close"},
}};

constexpr std::string_view kTimeKey = "time=";
constexpr size_t kMaxCreateTime = 32;
constexpr int32_t kLastPostProcStatus = 13;  // KS_INVALID; 0 is success and cannot be a failure

// Splits at blanks and tabs, and at '\r' too, so a file with CRLF line ends parses the same. The
// views returned point into `line`.
std::vector<std::string_view> Tokens(std::string_view line)
{
    std::vector<std::string_view> tokens;
    size_t pos = 0;
    while (pos < line.size()) {
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t' || line[pos] == '\r')) {
            pos++;
        }
        size_t end = pos;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r') {
            end++;
        }
        // At trailing blanks the word is empty (end == pos) and nothing is added; a blank line
        // thus gives no tokens.
        if (end > pos) {
            tokens.push_back(line.substr(pos, end - pos));
        }
        pos = end;
    }
    return tokens;
}

// Digits with an optional fraction: "12", "0.5". No sign, exponent or other spelling.
std::optional<double> Seconds(std::string_view text)
{
    size_t dot = text.find('.');
    std::string_view whole = text.substr(0, dot);
    std::string_view fraction = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
    auto allDigits = [](std::string_view part) {
        return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
    };
    // Checked before from_chars, which would also take a sign or an exponent. Both sides of a dot
    // need digits, so "5." and ".5" are refused, and so is "1.2.3", whose fraction holds a dot.
    if (!allDigits(whole) || (dot != std::string_view::npos && !allDigits(fraction))) {
        return std::nullopt;
    }
    double value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number too large for a double comes back as an error here, however many digits it has.
    if (ec != std::errc() || ptr != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// Both bounds are inclusive. The whole text must be used up, so "12x" is refused; "-3" is read,
// "+3" is not, and a value beyond int32_t fails instead of wrapping.
std::optional<int32_t> Integer(std::string_view text, int32_t low, int32_t high)
{
    int32_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

std::optional<Service> ServiceWord(std::string_view word)
{
    if (word == "prelo") return Service::PRELO;
    if (word == "vask") return Service::VASK;
    if (word == "sentio") return Service::SENTIO;
    return std::nullopt;
}

std::optional<Expectation> ExpectationWord(std::string_view word)
{
    if (word == "published") return Expectation::PUBLISHED;
    if (word == "original") return Expectation::ORIGINAL;
    if (word == "escaped") return Expectation::ESCAPED;
    if (word == "waiting") return Expectation::WAITING;
    return std::nullopt;
}

std::optional<Milestone> MilestoneWord(std::string_view word)
{
    if (word == "saved") return Milestone::SAVED;
    if (word == "processing") return Milestone::PROCESSING;
    if (word == "published") return Milestone::PUBLISHED;
    return std::nullopt;
}

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// Reads the arguments of one verb into `event`; the error text when they do not fit.
class LineReader {
public:
    LineReader(std::vector<std::string_view> args, ScenarioEvent& event) : args_(std::move(args)), event_(event) {}

    // Returns nothing on success. On an error the event may be partly filled, so the caller must
    // drop it.
    std::optional<std::string> Read(std::string_view verb)
    {
        for (const SwitchVerb& s : kSwitchVerbs) {
            if (verb == s.word) {
                event_.verb = s.verb;
                if (args_.size() != 1 || (args_[0] != s.onWord && args_[0] != s.offWord)) {
                    return std::string(s.word) + " takes " + s.onWord + " or " + s.offWord;
                }
                event_.on = args_[0] == s.onWord;
                return std::nullopt;
            }
        }
        if (verb == "thermal") return Number(Verb::THERMAL, 0, 4, "thermal takes a level from 0 to 4");
        if (verb == "battery") return Number(Verb::BATTERY, 0, 100, "battery takes a percentage from 0 to 100");
        if (verb == "scene") {
            // The full int32_t range leaves only the form of the number to check; negative ids
            // pass.
            return Number(Verb::SCENE, INT32_MIN, INT32_MAX, "scene takes a whole number, the scene id");
        }
        if (verb == "capture") return Capture();
        if (verb == "open") return Names(Verb::OPEN, true);
        if (verb == "delete") return Names(Verb::DELETE, false);
        if (verb == "kill" || verb == "revive") return ServiceArgument(verb);
        if (verb == "vask") return Vask();
        if (verb == "restart") {
            event_.verb = Verb::RESTART;
            return args_.empty() ? std::nullopt : std::optional<std::string>("restart takes no arguments");
        }
        if (verb == "dump") {
            event_.verb = Verb::DUMP;
            return args_.empty() ? std::nullopt : std::optional<std::string>("dump takes no arguments");
        }
        if (verb == "wait") return Wait();
        if (verb == "expect") return Expect();
        return "unknown verb " + Quoted(verb);
    }

private:
    std::optional<std::string> Number(Verb verb, int32_t low, int32_t high, const char* usage)
    {
        event_.verb = verb;
        std::optional<int32_t> value = args_.size() == 1 ? Integer(args_[0], low, high) : std::nullopt;
        if (!value) {
            return std::string(usage);
        }
        event_.value = *value;
        return std::nullopt;
    }

    // Appends to the event's names, so callers with several names call it once for each, in order.
    std::optional<std::string> Name(std::string_view name)
    {
        if (!IsScenarioAssetName(name)) {
            return "asset name " + Quoted(name) + " may hold only letters, digits, '_', '-' and '.'";
        }
        event_.names.emplace_back(name);
        return std::nullopt;
    }

    std::optional<std::string> Capture()
    {
        event_.verb = Verb::CAPTURE;
        if (args_.empty()) {
            return std::string("capture takes a name, then aigc, double, broken and time=DIGITS if wanted");
        }
        if (auto error = Name(args_[0])) {
            return error;
        }
        for (size_t i = 1; i < args_.size(); i++) {
            // Looked for before the flags, as it carries a value. A token shorter than the key is
            // simply compared whole and does not match.
            if (args_[i].substr(0, kTimeKey.size()) == kTimeKey) {
                std::string_view digits = args_[i].substr(kTimeKey.size());
                // An empty createTime means that time= was not seen yet. This works because empty
                // digits are refused, so a time once stored is never empty.
                if (!event_.createTime.empty() || digits.empty() || digits.size() > kMaxCreateTime ||
                    digits.find_first_not_of("0123456789") != std::string_view::npos) {
                    return "capture takes time= once, with 1 to " + std::to_string(kMaxCreateTime) +
                           " digits (such as time=20260101120000000), not " + Quoted(args_[i]);
                }
                event_.createTime = digits;
                continue;
            }
            bool* flag = args_[i] == "aigc"     ? &event_.aigc
                         : args_[i] == "double" ? &event_.doublePublish
                         : args_[i] == "broken" ? &event_.broken
                                                : nullptr;
            // A flag already set means the word came twice: "capture A double double" fails on the
            // last word, as does an unknown one.
            if (flag == nullptr || *flag) {
                return "capture takes aigc, double and broken once each after the name, not " + Quoted(args_[i]);
            }
            *flag = true;
        }
        return std::nullopt;
    }

    std::optional<std::string> Names(Verb verb, bool allowHighQuality)
    {
        event_.verb = verb;
        size_t count = args_.size();
        // Only the last word counts as the option, and only for open. "open A hq" opens A with
        // high quality, "open hq" has no name left and fails, and "delete hq" deletes a photo
        // named hq.
        if (allowHighQuality && count > 0 && args_[count - 1] == "hq") {
            event_.highQuality = true;
            count--;
        }
        if (count == 0) {
            return std::string(verb == Verb::OPEN ? "open takes one or more names, then hq if wanted"
                                                  : "delete takes one or more names");
        }
        for (size_t i = 0; i < count; i++) {
            if (auto error = Name(args_[i])) {
                return error;
            }
        }
        return std::nullopt;
    }

    std::optional<std::string> ServiceArgument(std::string_view verb)
    {
        // Relies on Read calling this for kill and revive only; any other verb would be taken as
        // revive.
        event_.verb = verb == "kill" ? Verb::KILL : Verb::REVIVE;
        std::optional<Service> service = args_.size() == 1 ? ServiceWord(args_[0]) : std::nullopt;
        if (!service) {
            return std::string(verb) + " takes prelo, vask or sentio";
        }
        event_.service = *service;
        return std::nullopt;
    }

    std::optional<std::string> Vask()
    {
        if (!args_.empty() && args_[0] == "latency") {
            // Drops the word latency so that Number sees its single argument: "latency 200"
            // becomes "200".
            args_.erase(args_.begin());
            return Number(Verb::VASK_LATENCY, 0, INT32_MAX, "vask latency takes milliseconds, 0 or more");
        }
        if (!args_.empty() && args_[0] == "fail") {
            event_.verb = Verb::VASK_FAIL;
            std::optional<int32_t> status =
                args_.size() == 3 ? Integer(args_[2], 1, kLastPostProcStatus) : std::nullopt;
            if (!status) {
                return "vask fail takes a name and a failure status from 1 to " + std::to_string(kLastPostProcStatus);
            }
            event_.value = *status;
            return Name(args_[1]);
        }
        event_.verb = Verb::VASK_LATENCY;
        return std::string("vask takes latency MS or fail NAME STATUS");
    }

    // "wait idle SECONDS" or "wait saved|processing|published NAME SECONDS".
    std::optional<std::string> Wait()
    {
        const std::string usage =
            "wait takes idle and a bound in seconds greater than 0 and at most 1000000000, or "
            "saved, processing or published, one name and such a bound";
        event_.verb = Verb::WAIT_IDLE;
        // The number of arguments tells the two forms apart: "published A 5" has three, "idle 5"
        // has two. With any other count or first word, neither form matches and no bound is read.
        std::optional<Milestone> milestone = args_.size() == 3 ? MilestoneWord(args_[0]) : std::nullopt;
        const bool idle = args_.size() == 2 && args_[0] == "idle";
        std::optional<double> bound = idle || milestone ? Seconds(args_.back()) : std::nullopt;
        // 0 is refused here, though it is a valid time for an event.
        if (!bound || *bound <= 0 || *bound > kMaxScenarioSeconds) {
            return usage;
        }
        event_.bound = *bound;
        // The idle form ends here with the verb set above; the other form replaces that verb and
        // adds its name.
        if (!milestone) {
            return std::nullopt;
        }
        event_.verb = Verb::WAIT_FOR;
        event_.milestone = *milestone;
        return Name(args_[1]);
    }

    std::optional<std::string> Expect()
    {
        event_.verb = Verb::EXPECT;
        std::optional<Expectation> what = args_.size() == 2 ? ExpectationWord(args_[0]) : std::nullopt;
        if (!what) {
            return std::string("expect takes published, original, escaped or waiting, then one name");
        }
        event_.expectation = *what;
        return Name(args_[1]);
    }

    // Views into the parsed text, valid only while that text lives. Vask removes its first word
    // from this list, so a reader serves one Read.
    std::vector<std::string_view> args_;
    ScenarioEvent& event_;
};

}  // namespace

// Besides the character set, this refuses the empty name and the two directory names "." and "..".
// With no '/' allowed either, an accepted name is a single plain file name.
bool IsScenarioAssetName(std::string_view name)
{
    if (name.empty() || name == "." || name == "..") {
        return false;
    }
    for (char c : name) {
        // Compares ASCII ranges directly, so the result does not depend on the locale and bytes of
        // non-ASCII letters are refused.
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                     c == '-' || c == '.';
        if (!plain) {
            return false;
        }
    }
    return true;
}

std::string ToText(const ScenarioError& error) { return "line " + std::to_string(error.line) + ": " + error.message; }

// `captured` holds the names a resumed run has already captured: they may be used by other verbs
// here but not captured again. The result has either all events or errors, never both; empty text
// gives neither.
ScenarioParseResult ParseScenario(std::string_view text, const std::set<std::string>& captured)
{
    ScenarioParseResult result;
    std::map<std::string, int> capturedOn;                // asset name -> line of its capture
    std::vector<std::pair<std::string, int>> referenced;  // names used by other verbs, with their line
    double previous = 0;
    int lineNumber = 0;
    size_t pos = 0;
    // The <= gives the text after the last '\n' its own round, even when it is empty; pos then
    // becomes size + 1 and ends the loop.
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        lineNumber++;
        // Without a '#', find returns npos and substr keeps the whole line. A '#' starts a comment
        // anywhere, even inside a word.
        line = line.substr(0, line.find('#'));
        std::vector<std::string_view> tokens = Tokens(line);
        if (tokens.empty()) {
            continue;
        }
        auto fail = [&](std::string message) { result.errors.push_back({lineNumber, std::move(message)}); };
        std::optional<double> seconds = Seconds(tokens[0]);
        if (!seconds) {
            fail("the line must start with the time in seconds (such as 12 or 0.5), not " + Quoted(tokens[0]));
            continue;
        }
        if (*seconds > kMaxScenarioSeconds) {
            fail("time " + std::string(tokens[0]) + " is later than the latest a scenario can play, 1000000000 s");
            continue;
        }
        if (tokens.size() < 2) {
            fail("a verb must follow the time");
            continue;
        }
        ScenarioEvent event;
        event.line = lineNumber;
        event.seconds = *seconds;
        LineReader reader({tokens.begin() + 2, tokens.end()}, event);
        // Runs before the order check, so a line with bad arguments reports those and its time
        // does not count for the lines after it.
        if (auto error = reader.Read(tokens[1])) {
            fail(*error);
            continue;
        }
        // Equal times pass, and such events keep their file order. A line refused here leaves
        // `previous` alone: after 5, 3, 4 both later lines are measured against 5.
        if (event.seconds < previous) {
            fail("time " + std::string(tokens[0]) + " is earlier than the event before it");
            continue;
        }
        previous = event.seconds;
        if (event.verb == Verb::CAPTURE) {
            // emplace keeps the first line when the name is there already, so the message for a
            // second capture points at the first one. The name is entered before the checks below,
            // so a refused repeat does not also make its uses count as never captured.
            auto [it, fresh] = capturedOn.emplace(event.names[0], lineNumber);
            if (captured.count(event.names[0]) > 0) {
                fail(Quoted(event.names[0]) + " was captured by the run this one resumes");
                continue;
            }
            if (!fresh) {
                fail(Quoted(event.names[0]) + " is already captured on line " + std::to_string(it->second));
                continue;
            }
        } else {
            for (const std::string& name : event.names) {
                // Only noted for now: the capture may stand on a later line, so whether the name
                // exists is known after the loop.
                referenced.emplace_back(name, lineNumber);
            }
        }
        result.scenario.events.push_back(std::move(event));
    }
    for (const auto& [name, line] : referenced) {
        if (capturedOn.count(name) == 0 && captured.count(name) == 0) {
            result.errors.push_back({line, Quoted(name) + " is never captured in this scenario"});
        }
    }
    if (!result.errors.empty()) {
        // The errors about uncaptured names were added after all others, so sorting puts them back
        // in line order. A stable sort keeps the order within one line: "open A B" reports A
        // before B.
        std::stable_sort(result.errors.begin(), result.errors.end(),
                         [](const ScenarioError& a, const ScenarioError& b) { return a.line < b.line; });
        // One error empties the scenario, so a caller cannot play just the lines that parsed.
        result.scenario.events.clear();
    }
    return result;
}

}  // namespace KelvoraSim
