/*
 * Draws a price chart with an indicator panel beneath it as one SVG document, handed to a callback
 * in pieces. A first pass over the bars finds the range of each panel; the padded ranges then fix
 * the vertical mappings that the axes, the marks and the indicator line share. Text is appended in
 * painting order, so the grid lies under the data. The date check and the choice of labelled bars
 * can also be called on their own, because labels are matched to those bars by position.
 */
#include "chart.h"

#include "text.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace qtv_tool {
namespace {

// Everything is in SVG user units. The 610 units left after margins and gap split 60 to 40: prices
// take 366 from y 50, the indicator 244 from y 456.
constexpr double width = 1200, height = 760;
constexpr double left = 80, right = 30, top = 50, bottom = 60;
constexpr double gap = 40;                                  // between the panels
constexpr double price_height = (height - top - bottom - gap) * 0.6;
constexpr double indicator_top = top + price_height + gap;
constexpr double indicator_height = height - bottom - indicator_top;
constexpr double plot_width = width - left - right;

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// Up to about `count` round tick values covering [low, high].
std::vector<double> ticks(double low, double high, int count) {
    const double span = high - low;
    // Written as a negation so that a NaN span also ends here, along with zero and negative ones,
    // before the logarithm.
    if (!(span > 0)) return {low};
    const double raw = span / count;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    double step = magnitude;
    // Takes the first round step that is not below the raw one. For 0 to 99 with count 5, raw is
    // 19.8 and magnitude 10, so the step is 20 and the ticks are 0, 20, 40, 60 and 80.
    for (const double m : {1.0, 2.0, 2.5, 5.0, 10.0}) {
        step = m * magnitude;
        if (step >= raw) break;
    }
    std::vector<double> values;
    // Repeated addition gathers rounding error; the small tolerance keeps a tick that should land
    // exactly on high.
    for (double v = std::ceil(low / step) * step; v <= high + step * 1e-9; v += step) {
        // The same error can leave a tiny remainder where zero belongs, which would be labelled as
        // such; negative zero is replaced too.
        values.push_back(std::fabs(v) < step * 1e-9 ? 0.0 : v);
    }
    return values;
}

std::string tick_label(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Starts inverted, so the first finite value sets both ends, and a range that got none is still
// recognisable by low being above high.
struct range {
    double low = INFINITY, high = -INFINITY;
    void include(double v) {
        if (std::isfinite(v)) {
            low = std::min(low, v);
            high = std::max(high, v);
        }
    }
    void pad() {
        // The vertical mappings divide by high - low, so an empty range becomes -1 to 1 and a flat
        // one is widened. A lone value of 5 gives 4 to 6, then 3.9 to 6.1 with the margin.
        if (!(low <= high)) low = -1, high = 1;
        if (low == high) low -= 1, high += 1;
        const double margin = (high - low) * 0.05;
        low -= margin;
        high += margin;
    }
};

void y_axis(std::string& svg, const range& r, double panel_top, double panel_height, const char* title) {
    // SVG y grows downwards, so r.high maps to the panel's top edge. The range and panel passed in
    // must match those used for the data, or the grid will not fit it.
    const auto y = [&](double v) { return panel_top + (r.high - v) / (r.high - r.low) * panel_height; };
    for (const double v : ticks(r.low, r.high, 5)) {
        svg += "<line class=\"grid\" x1=\"" + number(left) + "\" x2=\"" + number(width - right) + "\" y1=\"" +
               number(y(v)) + "\" y2=\"" + number(y(v)) + "\"/>\n";
        svg += "<text class=\"tick\" x=\"" + number(left - 6) + "\" y=\"" + number(y(v) + 4) +
               "\" text-anchor=\"end\">" + tick_label(v) + "</text>\n";
    }
    const double middle = panel_top + panel_height / 2;
    svg += "<text class=\"axis\" transform=\"translate(18 " + number(middle) + ") rotate(-90)\" text-anchor=\"middle\">" +
           std::string(title) + "</text>\n";
    svg += "<rect class=\"frame\" x=\"" + number(left) + "\" y=\"" + number(panel_top) + "\" width=\"" +
           number(plot_width) + "\" height=\"" + number(panel_height) + "\"/>\n";
}

bool digits(const std::string& text, std::size_t at, std::size_t count) {
    if (at + count > text.size()) return false;
    for (std::size_t i = at; i < at + count; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

// Each shape is tested with digits first, so std::stoi sees nothing but digits. Days are checked
// against 31 whatever the month.
bool is_date(const std::string& text) {
    const auto separator = [&](std::size_t at) { return at < text.size() && (text[at] == '-' || text[at] == '/' || text[at] == '.'); };
    const auto month_day = [&](int month, int day) { return month >= 1 && month <= 12 && day >= 1 && day <= 31; };
    const auto value = [&](std::size_t at, std::size_t count) { return std::stoi(text.substr(at, count)); };
    std::size_t end;
    if (digits(text, 0, 4) && separator(4) && digits(text, 5, 2) && separator(7) && digits(text, 8, 2)) {
        if (!month_day(value(5, 2), value(8, 2))) return false;
        end = 10;
    } else if (digits(text, 0, 2) && separator(2) && digits(text, 3, 2) && separator(5) && digits(text, 6, 4)) {
        // Day and month may come in either order: 31.01.2024 and 01/31/2024 both pass, 31.31.2024
        // does not.
        if (!month_day(value(3, 2), value(0, 2)) && !month_day(value(0, 2), value(3, 2))) return false;
        end = 10;
    } else if (digits(text, 0, 8)) {
        // Eight digits may be a plain number, so the year must be 1800 or later: 20240131 passes,
        // 10000101 fails.
        if (!month_day(value(4, 2), value(6, 2)) || value(0, 4) < 1800) return false;
        end = 8;
    } else {
        return false;
    }
    return end == text.size() || text[end] == ' ' || text[end] == 'T';
}

}  // namespace

bool looks_like_dates(const std::string& first, const std::string& middle, const std::string& last) {
    return is_date(first) && is_date(middle) && is_date(last);
}

std::vector<std::size_t> tick_bars(std::size_t bars, bool dates) {
    // Round bar numbers, or dates spread evenly.
    std::vector<std::size_t> ticks_at;
    // Small charts get steps below one, where neighbouring ticks round to the same bar; the
    // comparison with the last entry drops those repeats.
    if (!dates && bars > 1) {
        for (const double v : ticks(0.0, static_cast<double>(bars - 1), 8)) {
            const auto i = static_cast<std::size_t>(std::llround(v));
            if (i < bars && (ticks_at.empty() || ticks_at.back() != i)) ticks_at.push_back(i);
        }
    } else {
        const std::size_t count = std::min<std::size_t>(bars, 8);
        // Integer division spreads the labels from the first bar to the last: 100 bars give 0, 14,
        // 28, 42, 56, 70, 84 and 99. A single bar takes this path even without dates, and zero
        // bars give no labels.
        for (std::size_t t = 0; t < count; ++t) ticks_at.push_back(count > 1 ? t * (bars - 1) / (count - 1) : 0);
    }
    return ticks_at;
}

void render_chart(const chart_data& data, const std::function<void(std::string_view)>& write) {
    const std::size_t bars = data.bars;
    // Compares bits, not values, because a marker that is a NaN would never compare equal to
    // itself as a float.
    const auto written = [&](std::size_t i) {
        std::uint32_t pattern;
        std::memcpy(&pattern, &data.indicator[i], sizeof pattern);
        return pattern != data.unwritten;
    };
    range prices, values;
    for (std::size_t i = 0; i < bars; ++i) {
        prices.include(data.high[i]);
        prices.include(data.low[i]);
        if (written(i)) values.include(data.indicator[i]);
    }
    prices.pad();
    // Keeps the zero line inside the panel even when all values lie on one side of it.
    values.include(0.0);
    values.pad();

    // Each bar owns a slot and is drawn at its centre. With 109 bars the slot is 10 wide, and bar
    // 0 sits at x 85. The maximum avoids a division by zero without bars.
    const double step = plot_width / static_cast<double>(std::max<std::size_t>(bars, 1));
    const auto x = [&](std::size_t i) { return left + (static_cast<double>(i) + 0.5) * step; };
    const auto price_y = [&](double v) { return top + (prices.high - v) / (prices.high - prices.low) * price_height; };
    const auto value_y = [&](double v) {
        return indicator_top + (values.high - v) / (values.high - values.low) * indicator_height;
    };

    // Written out whenever a piece is complete and the text has grown.
    std::string svg;
    // Flushes at 64 KiB, so the buffer does not grow with the number of bars. The callback must be
    // done with its view on return, since the buffer is then cleared. Pieces may end in the middle
    // of path data.
    const auto pass_on = [&](bool large) {
        if (!large || svg.size() >= (std::size_t{1} << 16)) {
            write(svg);
            svg.clear();
        }
    };
    svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(width) + "\" height=\"" + number(height) +
           "\" viewBox=\"0 0 " + number(width) + " " + number(height) + "\">\n";
    svg += "<style>text{font-family:sans-serif;font-size:12px;fill:#333}.title{font-size:16px}"
           ".grid{stroke:#e4e4e4;stroke-width:1}.frame{fill:none;stroke:#999}"
           ".ranges{stroke:#2b6cb0;fill:none}.indicator{stroke:#c05621;fill:none;stroke-width:1.5}"
           ".zero{stroke:#555;stroke-dasharray:4 3}</style>\n";
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    svg += "<text class=\"title\" x=\"" + number(left) + "\" y=\"28\">QTV, length " + std::to_string(data.length) +
           " \xe2\x80\x94 " + xml_text(data.source) + " (" + std::to_string(bars) + " bars)</text>\n";

    y_axis(svg, prices, top, price_height, "price (high\xe2\x80\x93low)");
    y_axis(svg, values, indicator_top, indicator_height, "qtv");

    // Shared horizontal axis: about eight labelled bars, gridlines through
    // both panels.
    const std::vector<std::size_t> labelled = tick_bars(bars, data.dates);
    for (std::size_t t = 0; t < labelled.size(); ++t) {
        const std::size_t i = labelled[t];
        // Labels are indexed by tick, not by bar, so they must follow the order of tick_bars. A
        // tick without a label shows its bar number.
        const std::string label = data.dates && t < data.labels.size() ? xml_text(data.labels[t]) : std::to_string(i);
        svg += "<line class=\"grid\" x1=\"" + number(x(i)) + "\" x2=\"" + number(x(i)) + "\" y1=\"" + number(top) +
               "\" y2=\"" + number(height - bottom) + "\"/>\n";
        svg += "<text class=\"tick\" x=\"" + number(x(i)) + "\" y=\"" + number(height - bottom + 16) +
               "\" text-anchor=\"middle\">" + label + "</text>\n";
    }
    svg += "<text class=\"axis\" x=\"" + number(left + plot_width / 2) + "\" y=\"" + number(height - 14) +
           "\" text-anchor=\"middle\">" + (data.dates ? "date" : "bar") + "</text>\n";

    // One vertical mark per bar with both prices; thin enough not to merge
    // into a block when bars are many.
    const double stroke = std::clamp(step * 0.6, 0.3, 4.0);
    svg += "<path class=\"ranges\" stroke-width=\"" + number(stroke) + "\" d=\"";
    for (std::size_t i = 0; i < bars; ++i) {
        // A bar without two finite prices gets no mark but keeps its slot, so later bars do not
        // shift.
        if (!std::isfinite(data.high[i]) || !std::isfinite(data.low[i])) continue;
        svg += "M" + number(x(i)) + " " + number(price_y(data.high[i])) + "V" + number(price_y(data.low[i]));
        pass_on(true);
    }
    svg += "\"/>\n";

    svg += "<line class=\"zero\" x1=\"" + number(left) + "\" x2=\"" + number(width - right) + "\" y1=\"" +
           number(value_y(0.0)) + "\" y2=\"" + number(value_y(0.0)) + "\"/>\n";
    svg += "<path class=\"indicator\" d=\"";
    // Tells whether the previous bar was drawn. After a gap the path restarts with M, so no line
    // bridges bars that have no value.
    bool drawing = false;
    for (std::size_t i = 0; i < bars; ++i) {
        if (!written(i) || !std::isfinite(data.indicator[i])) {
            drawing = false;
            continue;
        }
        svg += (drawing ? "L" : "M") + number(x(i)) + " " + number(value_y(data.indicator[i]));
        drawing = true;
        pass_on(true);
    }
    svg += "\"/>\n</svg>\n";
    pass_on(false);
}

}  // namespace qtv_tool
