// The SVG chart: every bar's high-low range on top, the indicator below
// with its zero line, one shared horizontal axis.
#ifndef QTV_TOOL_CHART_H
#define QTV_TOOL_CHART_H

#include <cstdint>
#include <string>
#include <vector>

namespace qtv_tool {

struct chart_data {
    std::vector<float> high, low;
    std::vector<float> indicator;
    std::vector<bool> written;        // whether the module wrote indicator[i]
    std::vector<std::string> labels;  // one per bar: a date, or the bar number
    bool dates = false;               // labels are dates
    std::int32_t length = 0;
    std::string source;               // the input's name, for the title
};

std::string render_chart(const chart_data& data);

// Whether these first-column values read as dates (2024-01-31, 2024/01/31,
// 20240131, 31.01.2024, with or without a time after them).
bool looks_like_dates(const std::vector<std::string>& values);

}  // namespace qtv_tool

#endif  // QTV_TOOL_CHART_H
