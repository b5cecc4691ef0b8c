// The SVG chart: every bar's high-low range on top, the indicator below
// with its zero line, one shared horizontal axis.
#ifndef QTV_TOOL_CHART_H
#define QTV_TOOL_CHART_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qtv_tool {

struct chart_data {
    const float* high = nullptr;
    const float* low = nullptr;
    const float* indicator = nullptr;  // unwritten bars hold the bits `unwritten`
    std::size_t bars = 0;
    std::uint32_t unwritten = 0;
    bool dates = false;               // the axis labels are dates, else bar numbers
    std::vector<std::string> labels;  // with dates: one for each of tick_bars(bars, true)
    std::int32_t length = 0;
    std::string source;               // the input's name, for the title
};

// The bars that get a label on the horizontal axis: about eight round bar
// numbers, or eight dates spread evenly.
std::vector<std::size_t> tick_bars(std::size_t bars, bool dates);

// Writes the chart in pieces to `write`.
void render_chart(const chart_data& data, const std::function<void(std::string_view)>& write);

// Whether the first-column values of the first, middle and last bar read
// as dates (2024-01-31, 2024/01/31, 20240131, 31.01.2024, with or without a
// time after them).
bool looks_like_dates(const std::string& first, const std::string& middle, const std::string& last);

}  // namespace qtv_tool

#endif  // QTV_TOOL_CHART_H
