/*
 * Draws a run as a standalone SVG picture with time running from left to right. Picture fixes the
 * scale and row height from the report, then Draw lays out from top to bottom the marker labels,
 * an axis, the session lane, one bar per photo, a second axis and the legend. The drawing methods
 * append to one shared stream, so the order of calls is also the painting order, with later shapes
 * on top. Colours and class names come from small lookup functions and a table that the drawing
 * and the legend share, which keeps the two in agreement.
 */
#include "record/TimelineSvg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <vector>

#include "record/XmlText.h"

namespace KelvoraSim {

namespace {

// The viewBox has the same size as the picture, so these lengths are pixels at normal scale.
// Between the label column and the right margin, 1200 - 150 - 20 = 1030 remain for the time axis.
constexpr double kWidth = 1200;
constexpr double kLabelWidth = 150;
constexpr double kRightMargin = 20;
constexpr double kHeader = 110;  // room for the markers' slanted labels, in up to kLabelLevels rows
constexpr double kAxisHeight = 24;
constexpr double kLaneHeight = 22;
// The space below a row as a share of its height: a row of 18 takes 22.5 in all.
constexpr double kRowGapRatio = 0.25;
constexpr double kMaxRowHeight = 18;
constexpr double kMinRowHeight = 3;
constexpr double kRowsArea = 1400;  // the height many rows share once they no longer fit at full height
constexpr int kLabelLevels = 4;
constexpr double kMinSegment = 0.5;   // pixels: a bar's stretch shorter than this is not drawn
constexpr double kLabelSpacing = 11;  // two marker labels closer than this go to different rows

// Used for the bars and for the legend. The return after the switch is reached only by a value
// outside the listed reasons.
const char* ReasonColour(WaitReason reason)
{
    switch (reason) {
        case WaitReason::USER_BEHAVIOR: return "#c8c8c8";
        case WaitReason::TEMPERATURE: return "#f2a65a";
        case WaitReason::BATTERY: return "#e6d96a";
        case WaitReason::SYSTEM_LOAD: return "#b59ad6";
        case WaitReason::CAPTURE_BUSY: return "#7fc8d8";
        case WaitReason::SERVICE: return "#d89a7f";
        case WaitReason::PROCESSING: return "#3b7dd8";
        case WaitReason::QUEUED: return "#9ec3ef";
        case WaitReason::AFTER_ABORT: return "#e8833a";
        case WaitReason::RESTART: return "#6b4c3b";
        case WaitReason::UNEXPLAINED: return "#eeeeee";
    }
    return "#000000";
}

// The moments marked on a photo's bar.
struct BarMark {
    AssetEventKind kind;
    // Ending of the class names: "mark-" plus this on the bars, "legend-mark-" plus this in the
    // legend.
    const char* cls;
    const char* colour;
    const char* legend;
};

// AssetBar and Legend both walk this table, so a new entry shows up in both. Event kinds without
// an entry, such as DISPATCHED, leave no mark.
constexpr BarMark kBarMarks[] = {
    {AssetEventKind::PUBLISHED_PROCESSED, "published", "#2ca02c", "published processed"},
    {AssetEventKind::PUBLISHED_ORIGINAL, "original", "#98df8a", "published unprocessed"},
    {AssetEventKind::ABORTED_REQUEUED, "aborted", "#e8833a", "aborted or failed"},
    {AssetEventKind::ESCAPED, "escaped", "#9b59b6", "escaping"},
    {AssetEventKind::CANCELLED, "cancelled", "#000000", "deleted by the user"},
    {AssetEventKind::LOST, "lost", "#d62728", "LOST"},
};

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
    // The returned words serve as class name, as key for MarkerColour and as legend entry. A new
    // group must also be added to the list of kinds in Legend, and to MarkerColour unless grey
    // will do.
    switch (verb) {
        case Verb::CAMERA:
        case Verb::HAL: return "camera";
        case Verb::SCREEN: return "screen";
        case Verb::THERMAL: return "thermal";
        case Verb::BATTERY: return "battery";
        case Verb::KILL: return "kill";
        case Verb::REVIVE: return "revive";
        case Verb::RESTART: return "restart";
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
        case Verb::WAIT_FOR:
        case Verb::EXPECT:
        case Verb::DUMP: return "";
    }
    return "";
}

const char* MarkerColour(const std::string& kind)
{
    if (kind == "camera") return "#d62728";
    if (kind == "screen") return "#444444";
    if (kind == "thermal") return "#ff7f0e";
    if (kind == "battery") return "#b5b300";
    if (kind == "kill") return "#8b0000";
    if (kind == "revive") return "#1b7f3b";
    if (kind == "restart") return "#000000";
    // Grey for "other" and for any group without a colour of its own.
    return "#7f7f7f";
}

// Formats coordinates with one decimal, which is a tenth of a pixel.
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
    // The duration must be above zero for the logarithm; Picture makes sure of that. The power is
    // the largest power of ten not above raw, so raw / power lies between 1 and 10. For 30 s raw
    // is 3 and the step 5; for 70 s raw is 7, above every factor, and the step is 10.
    double raw = duration / 10;
    double power = std::pow(10, std::floor(std::log10(raw)));
    for (double factor : {1.0, 2.0, 5.0}) {
        if (raw <= factor * power) {
            return factor * power;
        }
    }
    return 10 * power;
}

// Holds a reference to the report, which must outlive it. Draw is meant to be called once per
// object, as out_ is never emptied and a second call would append another picture to the first.
class Picture {
public:
    explicit Picture(const RunReport& report)
        : report_(report),
          duration_(report.duration > 0 ? report.duration : 1),
          rowHeight_(
              std::clamp(kRowsArea / std::max(1.0, static_cast<double>(report.assets.size())) / (1 + kRowGapRatio),
                         kMinRowHeight, kMaxRowHeight)),
          labelEvery_(static_cast<size_t>(std::ceil(10 / rowHeight_)))
    {
    }

    std::string Draw()
    {
        // Each part starts where the one above ends. With ten photos the lane starts at 134, the
        // bars at 164 and the bottom axis at 395, which puts the legend at 431.
        double topAxis = kHeader;
        double lanesTop = topAxis + kAxisHeight;
        double assetsTop = lanesTop + kLaneHeight + 8;
        double rowStep = rowHeight_ * (1 + kRowGapRatio);
        double assetsBottom = assetsTop + static_cast<double>(report_.assets.size()) * rowStep;
        double bottomAxis = assetsBottom + 6;
        // The legend is written to its own stream first, because the svg element at the top states
        // the full height and that depends on how many lines the legend wraps to. Its text is
        // added at the end.
        std::ostringstream legend;
        double height = Legend(legend, bottomAxis + kAxisHeight + 12) + 10;
        out_ << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << Num(kWidth) << "\" height=\"" << Num(height)
             << "\" viewBox=\"0 0 " << Num(kWidth) << " " << Num(height)
             << "\" font-family=\"sans-serif\" font-size=\"11\">\n"
             << "<title>kelvora-sim run of " << Secs(report_.duration) << ", " << report_.assets.size()
             << " photos</title>\n"
             << "<rect class=\"background\" x=\"0\" y=\"0\" width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
        // Markers come first so that the session lane and the bars are painted over their long
        // vertical lines.
        Markers(topAxis, bottomAxis);
        Axis(topAxis, true);
        SessionLane(lanesTop);
        double y = assetsTop;
        for (size_t i = 0; i < report_.assets.size(); i++) {
            AssetBar(report_.assets[i], y, i % labelEvery_ == 0);
            y += rowStep;
        }
        Axis(bottomAxis, false);
        out_ << legend.str() << "</svg>\n";
        return out_.str();
    }

private:
    // Maps seconds to a horizontal position; in a 10 s run, 5 s gives 150 + 0.5 * 1030 = 665.
    // Times outside the run are clamped to the edges of the plot.
    double X(Seconds at) const { return kLabelWidth + std::clamp(at / duration_, 0.0, 1.0) * PlotWidth(); }
    static double PlotWidth() { return kWidth - kLabelWidth - kRightMargin; }

    // Only the title, which viewers show as a tooltip, is escaped; cls and fill go out as they are
    // and must already be valid attribute text. Widths below 1 are raised to 1 so that a very
    // short stretch can still be seen.
    void Rect(const std::string& cls, double x, double y, double w, double h, const char* fill,
              const std::string& title)
    {
        out_ << "<rect class=\"" << cls << "\" x=\"" << Num(x) << "\" y=\"" << Num(y) << "\" width=\""
             << Num(std::max(w, 1.0)) << "\" height=\"" << Num(h) << "\" fill=\"" << fill << "\"><title>"
             << XmlEscaped(title) << "</title></rect>\n";
    }

    void Label(double y, const std::string& text, double size)
    {
        // The text ends 6 pixels left of the plot, and y is its middle, not its baseline.
        out_ << "<text class=\"label\" x=\"" << Num(kLabelWidth - 6) << "\" y=\"" << Num(y) << "\" font-size=\""
             << Num(size) << "\" text-anchor=\"end\" dominant-baseline=\"middle\">" << XmlEscaped(text) << "</text>\n";
    }

    void SessionLane(double y)
    {
        Label(y + kLaneHeight / 2, "session", 11);
        for (size_t i = 0; i < report_.session.size(); i++) {
            const StateChange& change = report_.session[i];
            // A state lasts until the next change, the last one until the end of the run.
            Seconds to = i + 1 < report_.session.size() ? report_.session[i + 1].at : report_.duration;
            std::string state = ToText(change.state);
            Rect("state state-" + state, X(change.at), y, X(to) - X(change.at), kLaneHeight, StateColour(change.state),
                 "session " + state + " from " + Secs(change.at) + " to " + Secs(to));
        }
    }

    // One photo's row: its time split by reason, with the moments that mattered marked on it.
    void AssetBar(const AssetReport& asset, double y, bool labelled)
    {
        if (labelled) {
            Label(y + rowHeight_ / 2, asset.name, std::clamp(rowHeight_, 8.0, 11.0));
        }
        for (const ReasonSpan& span : asset.reasons) {
            // Compared in pixels, so the limit in seconds depends on the run: in a 100 s run, 10.3
            // pixels per second, it is about 0.05 s. Stretches from 0.5 to 1 pixel are drawn 1
            // wide by Rect.
            if (X(span.to) - X(span.from) < kMinSegment) {
                continue;  // too short to see; its time is in the summary
            }
            std::string detail = span.detail.empty() ? "" : " (" + span.detail + ")";
            Rect(std::string("bar reason-") + ToKey(span.reason), X(span.from), y, X(span.to) - X(span.from),
                 rowHeight_, ReasonColour(span.reason),
                 asset.name + ": " + ToText(span.reason) + detail + ", " + Secs(span.from) + " to " + Secs(span.to) +
                     " (" + Secs(span.to - span.from) + "); outcome " + ToText(asset.outcome));
        }
        // The marks follow the bar's stretches so that they are painted on top. This scans all
        // events of the run for each photo.
        for (const AssetEvent& event : report_.events) {
            if (event.asset != asset.name) {
                continue;
            }
            for (const BarMark& mark : kBarMarks) {
                if (mark.kind == event.kind) {
                    std::string detail = event.detail.empty() ? "" : " (" + event.detail + ")";
                    // Centred on its moment, 3 wide, and one pixel taller than the bar at top and
                    // bottom to stand out from it.
                    Rect(std::string("mark mark-") + mark.cls, X(event.at) - 1.5, y - 1, 3, rowHeight_ + 2, mark.colour,
                         asset.name + ": " + ToText(event.kind) + detail + " at " + Secs(event.at));
                }
            }
        }
    }

    void Axis(double y, bool top)
    {
        // The top axis has its line at the lower edge of its strip with ticks and numbers above;
        // the bottom axis is the mirror image, so both lines face the plot.
        double line = top ? y + kAxisHeight : y;
        double tick = top ? -4 : 4;
        double text = top ? line - 8 : line + 16;
        out_ << "<g class=\"axis axis-" << (top ? "top" : "bottom") << "\"><line x1=\"" << Num(X(0)) << "\" y1=\""
             << Num(line) << "\" x2=\"" << Num(X(duration_)) << "\" y2=\"" << Num(line) << "\" stroke=\"#000000\"/>";
        double step = TickStep(duration_);
        // Adding step repeatedly gathers rounding errors; the small allowance keeps the final tick
        // when t ends up just past the duration.
        for (double t = 0; t <= duration_ + step / 1000; t += step) {
            out_ << "<line x1=\"" << Num(X(t)) << "\" y1=\"" << Num(line) << "\" x2=\"" << Num(X(t)) << "\" y2=\""
                 << Num(line + tick) << "\" stroke=\"#000000\"/><text x=\"" << Num(X(t)) << "\" y=\"" << Num(text)
                 << "\" text-anchor=\"middle\">" << Num(t) << " s</text>";
        }
        out_ << "</g>\n";
    }

    // The scenario's changes of the world as vertical lines across the picture, with slanted
    // labels that go to another row when they would overlap the one before.
    void Markers(double top, double bottom)
    {
        // The far-off start value makes every row free for its first label.
        std::vector<double> lastX(kLabelLevels, -1e9);
        for (const ScenarioMark& mark : report_.scenario) {
            std::string kind = MarkerKind(mark.event.verb);
            if (kind.empty()) {
                continue;
            }
            double x = X(mark.at);
            size_t level = 0;
            // Takes the lowest row whose last label is at least kLabelSpacing away, and the top
            // row if none is. Labels at 200, 205, 208 and 220 go to rows 0, 1, 2 and 0. This
            // counts on the scenario being in time order, since only the latest label of each row
            // is remembered.
            while (level + 1 < lastX.size() && x - lastX[level] < kLabelSpacing) {
                level++;
            }
            lastX[level] = x;
            // Rows are 24 apart going up from the top axis: 106, 82, 58 and 34 for the four
            // levels. The marker's line starts at its label, so higher labels have longer lines.
            double labelY = top - 4 - static_cast<double>(level) * 24;
            std::string text = Describe(mark.event);
            // Kill, restart and revive get a double-width line; of these revive is dashed like the
            // ordinary markers, while kill and restart are solid.
            bool strong = kind == "kill" || kind == "restart" || kind == "revive";
            out_ << "<g class=\"marker marker-" << kind << "\"><title>" << Secs(mark.at) << ": " << XmlEscaped(text)
                 << " (line " << mark.event.line << ")</title>"
                 << "<line x1=\"" << Num(x) << "\" y1=\"" << Num(labelY) << "\" x2=\"" << Num(x) << "\" y2=\""
                 << Num(bottom) << "\" stroke=\"" << MarkerColour(kind) << "\" stroke-width=\"" << (strong ? 2 : 1)
                 << "\"" << (kind == "kill" || kind == "restart" ? "" : " stroke-dasharray=\"3,3\"")
                 << " opacity=\"0.7\"/><text x=\"" << Num(x + 2) << "\" y=\"" << Num(labelY)
                 << "\" transform=\"rotate(-30 " << Num(x + 2) << " " << Num(labelY) << ")\" fill=\""
                 << MarkerColour(kind) << "\">" << XmlEscaped(text) << "</text></g>\n";
        }
    }

    // The legend below the bottom axis, its entries wrapped to the picture's width; its bottom.
    double Legend(std::ostream& out, double y)
    {
        double x = kLabelWidth;
        auto entry = [&](const std::string& cls, const char* fill, const std::string& text) {
            double width = 24 + 6.5 * static_cast<double>(text.size());
            if (x + width > kWidth - kRightMargin) {
                x = kLabelWidth;
                y += 18;
            }
            out << "<g class=\"legend " << cls << "\"><rect x=\"" << Num(x) << "\" y=\"" << Num(y)
                << "\" width=\"12\" height=\"12\" fill=\"" << fill << "\" stroke=\"#999999\"/><text x=\"" << Num(x + 16)
                << "\" y=\"" << Num(y + 10) << "\">" << XmlEscaped(text) << "</text></g>\n";
            x += width;
        };
        bool first = true;
        // Starts a group on a fresh line; the first one stays at the given y. The text is written
        // unescaped, which the fixed headings below allow.
        auto heading = [&](const std::string& text) {
            x = kLabelWidth;
            y += first ? 0 : 20;
            first = false;
            out << "<text class=\"legend-heading\" x=\"" << Num(kLabelWidth - 6) << "\" y=\"" << Num(y + 10)
                << "\" text-anchor=\"end\" font-weight=\"bold\">" << text << "</text>\n";
        };
        heading("where the time went");
        for (WaitReason reason : kWaitReasons) {
            entry(std::string("legend-reason-") + ToKey(reason), ReasonColour(reason), ToText(reason));
        }
        heading("on the bars");
        for (const BarMark& mark : kBarMarks) {
            entry(std::string("legend-mark-") + mark.cls, mark.colour, mark.legend);
        }
        heading("session");
        using KelvoraNative::KelvoraState;
        // This list is kept by hand: a state added to StateColour needs an entry here to appear in
        // the legend.
        for (KelvoraState state : {KelvoraState::IDLE, KelvoraState::INIT, KelvoraState::BUSY, KelvoraState::STOP,
                                   KelvoraState::ABORT, KelvoraState::RELEASE}) {
            entry(std::string("legend-state-") + ToText(state), StateColour(state), ToText(state));
        }
        heading("scenario lines");
        for (const char* kind : {"camera", "screen", "thermal", "battery", "kill", "revive", "restart", "other"}) {
            entry(std::string("legend-marker-") + kind, MarkerColour(kind), kind);
        }
        return y + 18;
    }

    const RunReport& report_;
    const double duration_;
    // Members are initialised in the order they are declared, and labelEvery_ is computed from
    // rowHeight_, so this one must stay before it.
    const double rowHeight_;
    const size_t labelEvery_;  // a label every this many rows, so labels never overlap
    std::ostringstream out_;
};

}  // namespace

std::string TimelineSvg(const RunReport& report) { return Picture(report).Draw(); }

}  // namespace KelvoraSim
