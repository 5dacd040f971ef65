/*
 * Draws a run as SVG text by appending shapes to one string stream. TimelineSvg makes a Picture
 * for the report and calls Draw, which works out the vertical layout from the number of assets and
 * then adds the session lane, the asset bars, the axis, the markers and the legend. Horizontal
 * positions in the plot go through X, so bars, ticks and markers share one time scale. The colour
 * functions serve both the shapes and the legend, which keeps the two in step.
 */
#include "record/TimelineSvg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace KelvoraSim {

namespace {

// Sizes are in SVG user units. The plot between the label column and the right margin is 1100 -
// 150 - 20 = 930 wide.
constexpr double kWidth = 1100;
constexpr double kLabelWidth = 150;
constexpr double kRightMargin = 20;
constexpr double kHeader = 90;  // room for the markers' slanted labels
constexpr double kLaneHeight = 22;
constexpr double kRowHeight = 18;
constexpr double kRowGap = 5;

// The switch names the stages without a default, so a compiler can warn when a new one lacks a
// colour. The return after it covers a value outside the enumerators.
const char* StageColour(Stage stage)
{
    switch (stage) {
        case Stage::WAITING: return "#c8c8c8";
        case Stage::PROCESSING: return "#3b7dd8";
        case Stage::ABORTED: return "#e8833a";
        case Stage::ESCAPED: return "#9b59b6";
        case Stage::PUBLISHED: return "#2ca02c";
    }
    return "#000000";
}

const char* StateColour(KelvoraNative::KelvoraState state)
{
    using KelvoraNative::KelvoraState;
    switch (state) {
        case KelvoraState::IDLE: return "#eeeeee";
        case KelvoraState::INIT: return "#ffe08a";
        case KelvoraState::BUSY: return "#5aa469";
        case KelvoraState::STOP: return "#f4b183";
        case KelvoraState::ABORT: return "#d9534f";
        case KelvoraState::RELEASE: return "#a0a0d0";
    }
    return "#000000";
}

// The marker group of a scenario event; empty for the events that are not changes of the world
// (captures have their bars, expectations and waits are the scenario's own checks).
std::string MarkerKind(Verb verb)
{
    // The group ends up in the marker's class and selects its colour in MarkerColour, so a new
    // group name needs a colour there or it is drawn grey.
    switch (verb) {
        case Verb::CAMERA:
        case Verb::HAL: return "camera";
        case Verb::SCREEN: return "screen";
        case Verb::THERMAL: return "thermal";
        case Verb::BATTERY: return "battery";
        case Verb::KILL:
        case Verb::REVIVE:
        case Verb::RESTART: return "death";
        case Verb::PRELO:
        case Verb::PHOTOS:
        case Verb::WECHAT:
        case Verb::SCENE:
        case Verb::OPEN:
        case Verb::DELETE:
        case Verb::VASK_LATENCY:
        case Verb::VASK_FAIL: return "other";
        case Verb::CAPTURE:
        case Verb::WAIT_IDLE:
        case Verb::EXPECT: return "";
    }
    return "";
}

// The kinds are matched by text against what MarkerKind returns; "other" has no line of its own
// and takes the last colour.
const char* MarkerColour(const std::string& kind)
{
    if (kind == "camera") return "#d62728";
    if (kind == "screen") return "#444444";
    if (kind == "thermal") return "#ff7f0e";
    if (kind == "battery") return "#b5b300";
    if (kind == "death") return "#8c564b";
    return "#7f7f7f";
}

// Makes text fit for SVG element content and quoted attributes. One pass over the input means the
// ampersands it inserts are not escaped again, and the bytes of multi-byte UTF-8 characters pass
// through unchanged.
std::string Escaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

// One decimal is a tenth of a unit, used for coordinates and tick labels; times in titles go
// through Secs with milliseconds.
std::string Num(double value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f", value);
    return text;
}

std::string Secs(double value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.3f s", value);
    return text;
}

// A step of 1, 2 or 5 times a power of ten that gives about ten ticks.
double TickStep(double duration)
{
    // The duration must be above zero, because the logarithm has no finite value at zero. For 37
    // s, raw is 3.7 and power 1, so 1 and 2 are too small and the step is 5. For 60 s, raw is 6,
    // no factor reaches it and the step is 10.
    double raw = duration / 10;
    double power = std::pow(10, std::floor(std::log10(raw)));
    for (double factor : {1.0, 2.0, 5.0}) {
        if (raw <= factor * power) {
            return factor * power;
        }
    }
    return 10 * power;
}

// Holds a reference to the report, which must outlive it. Draw appends to out_ without clearing
// it, so an instance is good for one call.
class Picture {
public:
    // A run of zero length is scaled as one second, so X never divides by zero and TickStep gets a
    // positive value.
    explicit Picture(const RunReport& report) : report_(report), duration_(report.duration > 0 ? report.duration : 1) {}

    std::string Draw()
    {
        // The layout runs from top to bottom, each position built on the one above. With three
        // assets the bars start at 122 and end at 191, the axis is at 199 and the picture is 279
        // high.
        double lanesTop = kHeader;
        double assetsTop = lanesTop + kLaneHeight + 2 * kRowGap;
        double assetsBottom = assetsTop + report_.assets.size() * (kRowHeight + kRowGap);
        double axis = assetsBottom + 8;
        double height = axis + 80;
        out_ << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << Num(kWidth) << "\" height=\"" << Num(height)
             << "\" viewBox=\"0 0 " << Num(kWidth) << " " << Num(height)
             << "\" font-family=\"sans-serif\" font-size=\"11\">\n"
             << "<title>kelvora-sim run of " << Secs(report_.duration) << "</title>\n"
             << "<rect class=\"background\" x=\"0\" y=\"0\" width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
        // SVG paints later shapes over earlier ones, so the background has to come first, and the
        // markers come after the bars so that their lines stay visible across them.
        SessionLane(lanesTop);
        double y = assetsTop;
        for (const AssetReport& asset : report_.assets) {
            AssetBar(asset, y);
            y += kRowHeight + kRowGap;
        }
        Axis(axis);
        Markers(kHeader - 4, axis);
        // The legend's second row starts 20 lower and its squares are 12 high, so it ends at axis
        // + 68, inside the 80 units kept below the axis.
        Legend(axis + 36);
        out_ << "</svg>\n";
        return out_.str();
    }

private:
    // Clamping keeps a time outside the run at the edge of the plot. In a 20 s run, 5 s is a
    // quarter of the way: 150 + 0.25 * 930 = 382.5.
    double X(Seconds at) const { return kLabelWidth + std::clamp(at / duration_, 0.0, 1.0) * PlotWidth(); }
    static double PlotWidth() { return kWidth - kLabelWidth - kRightMargin; }

    // A width below 1 is raised to 1, so a span too short for the scale still shows. The title is
    // escaped here, so callers pass plain text; cls and fill are written as given.
    void Rect(const std::string& cls, double x, double y, double w, double h, const char* fill,
              const std::string& title)
    {
        out_ << "<rect class=\"" << cls << "\" x=\"" << Num(x) << "\" y=\"" << Num(y) << "\" width=\""
             << Num(std::max(w, 1.0)) << "\" height=\"" << Num(h) << "\" fill=\"" << fill << "\"><title>"
             << Escaped(title) << "</title></rect>\n";
    }

    // The text ends at x = 144 and grows to the left, and y is its vertical middle, which is why
    // callers pass the centre of the lane or row.
    void Label(double y, const std::string& text)
    {
        out_ << "<text class=\"label\" x=\"" << Num(kLabelWidth - 6) << "\" y=\"" << Num(y)
             << "\" text-anchor=\"end\" dominant-baseline=\"middle\">" << Escaped(text) << "</text>\n";
    }

    void SessionLane(double y)
    {
        Label(y + kLaneHeight / 2, "session");
        for (size_t i = 0; i < report_.session.size(); i++) {
            const StateChange& change = report_.session[i];
            // A state lasts until the next change, and the last one until the end of the run, so
            // the list must be in time order.
            Seconds to = i + 1 < report_.session.size() ? report_.session[i + 1].at : report_.duration;
            std::string state = ToText(change.state);
            Rect("state state-" + state, X(change.at), y, X(to) - X(change.at), kLaneHeight, StateColour(change.state),
                 state + " from " + Secs(change.at) + " to " + Secs(to));
        }
    }

    void AssetBar(const AssetReport& asset, double y)
    {
        Label(y + kRowHeight / 2, asset.name);
        for (const StageSpan& span : asset.stages) {
            std::string stage = ToText(span.stage);
            double x = X(span.from);
            double w = X(span.to) - x;
            // A publication is a moment, so it gets a fixed mark 4 wide, centred on its time. The
            // title still gives the span's own times.
            if (span.stage == Stage::PUBLISHED) {
                x -= 2;
                w = 4;
            }
            Rect("bar stage-" + stage, x, y, w, kRowHeight, StageColour(span.stage),
                 asset.name + ": " + stage + " from " + Secs(span.from) + " to " + Secs(span.to) + ", outcome " +
                     ToText(asset.outcome));
        }
    }

    void Axis(double y)
    {
        out_ << "<line class=\"axis\" x1=\"" << Num(X(0)) << "\" y1=\"" << Num(y) << "\" x2=\"" << Num(X(duration_))
             << "\" y2=\"" << Num(y) << "\" stroke=\"#000000\"/>\n";
        double step = TickStep(duration_);
        // Adding step repeatedly gathers rounding errors; the small allowance keeps the last tick
        // when t lands just above the duration.
        for (double t = 0; t <= duration_ + step / 1000; t += step) {
            out_ << "<line class=\"tick\" x1=\"" << Num(X(t)) << "\" y1=\"" << Num(y) << "\" x2=\"" << Num(X(t))
                 << "\" y2=\"" << Num(y + 4) << "\" stroke=\"#000000\"/>\n"
                 << "<text class=\"tick-label\" x=\"" << Num(X(t)) << "\" y=\"" << Num(y + 16)
                 << "\" text-anchor=\"middle\">" << Num(t) << " s</text>\n";
        }
    }

    // Top lies just above the session lane and bottom on the axis, so a marker's dashed line
    // crosses the lane and the bars at its moment.
    void Markers(double top, double bottom)
    {
        for (const ScenarioMark& mark : report_.scenario) {
            std::string kind = MarkerKind(mark.event.verb);
            if (kind.empty()) {
                continue;
            }
            double x = X(mark.at);
            std::string text = Describe(mark.event);
            // The label is turned by -40 degrees around its own starting point, so it rises to the
            // right into the header instead of running flat into its neighbours.
            out_ << "<g class=\"marker marker-" << kind << "\"><title>" << Secs(mark.at) << ": " << Escaped(text)
                 << " (line " << mark.event.line << ")</title>"
                 << "<line x1=\"" << Num(x) << "\" y1=\"" << Num(top) << "\" x2=\"" << Num(x) << "\" y2=\""
                 << Num(bottom) << "\" stroke=\"" << MarkerColour(kind) << "\" stroke-dasharray=\"3,3\"/>"
                 << "<text x=\"" << Num(x) << "\" y=\"" << Num(top - 2) << "\" transform=\"rotate(-40 " << Num(x) << " "
                 << Num(top - 2) << ")\" fill=\"" << MarkerColour(kind) << "\">" << Escaped(text) << "</text></g>\n";
        }
    }

    void Legend(double y)
    {
        double x = kLabelWidth;
        // Captures x and y by reference: every call moves x on for the next entry, and the later
        // change of y moves the second row down. The advance estimates the text at 7 units a byte,
        // so a 7-letter text takes 24 + 49 = 73.
        auto entry = [&](const std::string& cls, const char* fill, const std::string& text) {
            out_ << "<g class=\"legend " << cls << "\"><rect x=\"" << Num(x) << "\" y=\"" << Num(y)
                 << "\" width=\"12\" height=\"12\" fill=\"" << fill << "\"/><text x=\"" << Num(x + 16) << "\" y=\""
                 << Num(y + 10) << "\">" << text << "</text></g>\n";
            x += 24 + 7 * text.size();
        };
        for (Stage stage : {Stage::WAITING, Stage::PROCESSING, Stage::ABORTED, Stage::ESCAPED, Stage::PUBLISHED}) {
            entry(std::string("legend-stage-") + ToText(stage), StageColour(stage), ToText(stage));
        }
        x = kLabelWidth;
        y += 20;
        using KelvoraNative::KelvoraState;
        for (KelvoraState state : {KelvoraState::IDLE, KelvoraState::INIT, KelvoraState::BUSY, KelvoraState::STOP,
                                   KelvoraState::ABORT, KelvoraState::RELEASE}) {
            entry(std::string("legend-state-") + ToText(state), StateColour(state),
                  std::string("session ") + ToText(state));
        }
    }

    const RunReport& report_;
    const double duration_;
    std::ostringstream out_;
};

}  // namespace

// The temporary Picture lives until the end of this statement, and Draw returns a string of its
// own, so nothing refers to the report afterwards.
std::string TimelineSvg(const RunReport& report) { return Picture(report).Draw(); }

}  // namespace KelvoraSim
