// qtv: the indicator over a CSV price history, through the QTV module.
//
// Reads the history, finds the high and low columns by name, loads the
// module at run time, calls QTV once with the whole history and writes the
// input back with one more column holding the indicator; optionally draws
// an SVG chart.  Nothing it writes replaces a file until all of it is
// complete.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "chart.h"
#include "csv.h"
#include "files.h"
#include "module.h"
#include "price.h"
#include "qtv.h"
#include "text.h"

namespace {

using qtv_tool::csv_reader;
using qtv_tool::shown;

// Bad data: one line on standard error, exit status 1.
struct data_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Bad usage: the message and a pointer to --help, exit status 2.
struct usage_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct options {
    std::int32_t length = 14;
    std::string high = "high", low = "low";
    bool high_given = false, low_given = false;
    std::string column = "qtv";
    std::string output, svg, module, input = "-";
};

// A length is a decimal integer within 32 bits: no blanks, no base prefix,
// no leading-zero octal.
std::int32_t decimal_length(const std::string& text) {
    const char* first = text.data();
    const char* last = first + text.size();
    const bool plus = first != last && *first == '+';
    if (plus) ++first;
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(first, last, value, 10);
    if (first == last || (plus && *first == '-') || error == std::errc::invalid_argument || end != last) {
        throw usage_error("--length: not a decimal integer: '" + shown(text) + "'");
    }
    if (error == std::errc::result_out_of_range) throw usage_error("--length: beyond 32 bits: '" + shown(text) + "'");
    return value;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// text without the blanks and tabs around it.
std::string_view trim(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

// The header's index of the column called name (case-insensitive), also
// written as <NAME>; or of the explicitly named column.
std::optional<std::size_t> find_column(const std::vector<std::string_view>& header, const std::string& name,
                                       bool explicit_name) {
    const std::string wanted = lower(name);
    for (std::size_t i = 0; i < header.size(); ++i) {
        const std::string field = lower(trim(header[i]));
        if (field == wanted) return i;
        if (!explicit_name && field == "<" + wanted + ">") return i;
    }
    return std::nullopt;
}

// Bars the module leaves unwritten keep this NaN, which it never produces,
// and get an empty field.  A quiet one: a signalling NaN copied through the
// x87 unit (32-bit code) comes out quiet, and would no longer match.
constexpr std::uint32_t unwritten = 0x7FE5A5A5u;

bool was_written(float value) {
    std::uint32_t pattern;
    std::memcpy(&pattern, &value, sizeof pattern);
    return pattern != unwritten;
}

// Where each output goes, and what must not be the same file.
struct destinations {
    std::unique_ptr<qtv_tool::output> csv, svg;
};

// Refuses, before anything is read or written, two of input, --output and
// --svg that are one file; an output that is the file standard output
// already writes goes there.
void check_distinct(const options& o) {
    struct named {
        const char* what;
        qtv_tool::file_identity id;
    };
    std::vector<named> files = {{"the input", o.input == "-" ? qtv_tool::identify_standard(0) : qtv_tool::identify(o.input)}};
    if (!o.output.empty()) files.push_back({"--output", qtv_tool::identify(o.output)});
    if (!o.svg.empty()) files.push_back({"--svg", qtv_tool::identify(o.svg)});
    for (std::size_t i = 0; i < files.size(); ++i) {
        for (std::size_t j = i + 1; j < files.size(); ++j) {
            if (files[i].id == files[j].id) {
                throw usage_error(std::string(files[i].what) + " and " + files[j].what + " are the same file");
            }
        }
    }
}

std::unique_ptr<qtv_tool::output> open_output(const std::string& path) {
    if (path.empty() || qtv_tool::identify(path) == qtv_tool::identify_standard(1)) {
        return qtv_tool::output::standard_output();
    }
    return std::make_unique<qtv_tool::output>(path);
}

// A CSV history as read: its text (without a byte-order mark), its
// delimiter, its header, and every row's prices.
struct history {
    std::string name;  // for messages
    std::string_view body;
    bool has_bom = false;
    char delimiter = ',';
    std::vector<float> high, low;
    std::size_t rows = 0;
};

// A UTF-8 byte-order mark is not part of the header; it is written back.
constexpr std::string_view bom = "\xEF\xBB\xBF";

// Read: the header and the prices, checked row by row.
history read_history(const options& o, const std::string& name, std::string_view text) {
    history h;
    h.name = name;
    h.has_bom = text.substr(0, bom.size()) == bom;
    h.body = h.has_bom ? text.substr(bom.size()) : text;
    h.delimiter = qtv_tool::detect_delimiter(h.body);
    const auto at = [&](std::size_t line) { return name + ":" + std::to_string(line) + ": "; };

    csv_reader reader(h.body, h.delimiter);
    if (!reader.next() || reader.fields().empty()) throw data_error(at(1) + "no header row");
    const std::vector<std::string_view> header(reader.fields().begin(), reader.fields().end());
    const std::size_t header_lines = reader.line();
    const std::size_t first_row_line = 1 + qtv_tool::count_lines(std::string(reader.raw()) + "\n");
    const auto high_column = find_column(header, o.high, o.high_given);
    const auto low_column = find_column(header, o.low, o.low_given);
    if (!high_column) throw data_error(at(header_lines) + "no column '" + shown(o.high) + "'");
    if (!low_column) throw data_error(at(header_lines) + "no column '" + shown(o.low) + "'");
    if (find_column(header, o.column, true)) {
        throw data_error(at(header_lines) + "a column '" + shown(o.column) + "' is there already; --column names another");
    }
    const std::string high_label = shown(trim(header[*high_column]));
    const std::string low_label = shown(trim(header[*low_column]));

    std::size_t blank_line = 0;  // a blank line is fine only after the last row
    try {
        const std::size_t lines = qtv_tool::count_lines(h.body);
        h.high.reserve(lines);
        h.low.reserve(lines);
        while (reader.next()) {
            if (reader.raw().empty()) {
                if (blank_line == 0) blank_line = reader.line();
                continue;
            }
            if (blank_line != 0) throw data_error(at(blank_line) + "blank line between rows");
            const auto& fields = reader.fields();
            if (fields.size() != header.size()) {
                throw data_error(at(reader.line()) + "row has " + std::to_string(fields.size()) + " fields, the header " +
                                 std::to_string(header.size()));
            }
            const auto price = [&](std::size_t column, const std::string& label) {
                const qtv_tool::price p = qtv_tool::read_price(fields[column]);
                if (p.what == qtv_tool::price::kind::not_a_number) {
                    throw data_error(at(reader.line()) + "column '" + label + "' is not a number: '" +
                                     shown(fields[column]) + "'");
                }
                if (p.what == qtv_tool::price::kind::out_of_range) {
                    throw data_error(at(reader.line()) + "column '" + label + "' is out of the float range: '" +
                                     shown(fields[column]) + "'");
                }
                return p.value;
            };
            if (h.rows == static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
                throw data_error(at(reader.line()) + "more bars than a 32-bit count holds");
            }
            h.high.push_back(price(*high_column, high_label));
            h.low.push_back(price(*low_column, low_label));
            ++h.rows;
        }
    } catch (const std::bad_alloc&) {
        throw data_error(name + ": out of memory after " + std::to_string(h.rows) + " rows");
    }
    if (h.rows == 0) throw data_error(at(first_row_line) + "no rows after the header");
    return h;
}

// Compute: one call of the module over the whole history; bars it leaves
// unwritten keep the marker.
std::vector<float> compute(const options& o, const history& h) {
    const QTV_function qtv = qtv_tool::load_qtv(o.module.empty() ? qtv_tool::default_module_path() : o.module);
    float marker;
    std::memcpy(&marker, &unwritten, sizeof marker);
    std::vector<float> values(h.rows, marker);
    qtv(h.high.data(), h.low.data(), o.length, static_cast<std::int32_t>(h.rows), values.data());
    return values;
}

// Write: the chart, its labels the first-column values of the first, middle
// and last bar, then of the labelled bars.
void write_chart(const options& o, const history& h, const std::vector<float>& values, qtv_tool::output& to) {
    qtv_tool::chart_data chart;
    chart.high = h.high.data();
    chart.low = h.low.data();
    chart.indicator = values.data();
    chart.bars = h.rows;
    chart.unwritten = unwritten;
    chart.length = o.length;
    const std::size_t slash = o.input.find_last_of("/\\");
    chart.source = o.input == "-" ? h.name : slash == std::string::npos ? o.input : o.input.substr(slash + 1);
    const auto first_column = [&](const std::vector<std::size_t>& wanted) {
        std::vector<std::string> labels(wanted.size());
        csv_reader again(h.body, h.delimiter);
        again.skip();
        for (std::size_t row = 0; row < h.rows; ++row) {
            const bool needed = std::find(wanted.begin(), wanted.end(), row) != wanted.end();
            needed ? again.next() : again.skip();
            for (std::size_t k = 0; k < wanted.size(); ++k) {
                if (wanted[k] == row) labels[k] = std::string(trim(again.fields()[0]));
            }
        }
        return labels;
    };
    const std::vector<std::string> ends = first_column({0, h.rows / 2, h.rows - 1});
    chart.dates = qtv_tool::looks_like_dates(ends[0], ends[1], ends[2]);
    if (chart.dates) chart.labels = first_column(qtv_tool::tick_bars(h.rows, true));
    qtv_tool::render_chart(chart, [&](std::string_view piece) { to.write(piece); });
    to.finish();
}

// Write: every row as it was, and its value (empty where none).
void write_csv(const options& o, const history& h, const std::vector<float>& values, qtv_tool::output& to) {
    csv_reader again(h.body, h.delimiter);
    again.skip();
    const std::string newline = again.line_end().empty() ? "\n" : std::string(again.line_end());
    const std::string_view delimiter(&h.delimiter, 1);
    if (h.has_bom) to.write(bom);
    to.write(again.raw());
    to.write(delimiter);
    to.write(qtv_tool::csv_field(o.column, h.delimiter));
    to.write(newline);
    char number[32];
    for (std::size_t row = 0; row < h.rows && again.skip();) {
        if (again.raw().empty()) continue;
        to.write(again.raw());
        to.write(delimiter);
        if (was_written(values[row])) {
            const auto result = std::to_chars(number, number + sizeof number, values[row]);
            to.write(std::string_view(number, static_cast<std::size_t>(result.ptr - number)));
        }
        to.write(again.line_end().empty() ? std::string_view(newline) : again.line_end());
        ++row;
    }
    to.finish();
}

int run(const options& o) {
    const std::string name = o.input == "-" ? "<stdin>" : shown(o.input, 200);
    check_distinct(o);
    const qtv_tool::input in(o.input, name, qtv_tool::longest_record);
    const history h = read_history(o, name, in.text());
    const std::vector<float> values = compute(o, h);

    // The new files are made only now, so that nothing is left of them
    // after bad data.
    destinations to;
    to.csv = open_output(o.output);
    if (!o.svg.empty()) to.svg = open_output(o.svg);
    if (to.svg) write_chart(o, h, values, *to.svg);
    write_csv(o, h, values, *to.csv);

    // Both complete: now they replace what was there.
    to.csv->commit();
    if (to.svg) to.svg->commit();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    qtv_tool::remove_new_files_on_signals();
    options o;
    std::string length = "14";
    CLI::App app{"Smoothed directional-movement oscillator over a CSV price history, computed by the QTV module."};
    app.name("qtv");
    // File names start with a slash on POSIX systems and under Wine.
    app.allow_windows_style_options(false);
    app.add_option("--length", length, "Smoothing period and window taps, a decimal 32-bit integer (default 14)");
    app.add_option("--high", o.high, "Name of the high price column (default high or <HIGH>)");
    app.add_option("--low", o.low, "Name of the low price column (default low or <LOW>)");
    app.add_option("--column", o.column, "Name of the added column (default qtv)");
    app.add_option("--output", o.output, "Write the CSV to FILE instead of standard output")->option_text("FILE");
    app.add_option("--svg", o.svg, "Also draw a chart to FILE")->option_text("FILE");
    app.add_option("--module", o.module, "The module to load (default: the one beside this program)")->option_text("PATH");
    app.add_option("INPUT", o.input, "CSV file; - or none for standard input");
    app.set_version_flag("--version", "qtv " QTV_VERSION);
    const auto usage = [](const std::string& message) {
        std::cerr << "qtv: " << message << "\n" << "Run with --help for more information.\n";
        return 2;
    };
    try {
        app.parse(argc, argv);
        o.length = decimal_length(length);
        if (o.column.empty()) throw usage_error("--column: the column needs a name");
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        return usage(e.what());
    } catch (const usage_error& e) {
        return usage(e.what());
    }
    o.high_given = app.count("--high") > 0;
    o.low_given = app.count("--low") > 0;

    try {
        return run(o);
    } catch (const usage_error& e) {
        return usage(e.what());
    } catch (const qtv_tool::csv_error& e) {
        std::cerr << "qtv: " << (o.input == "-" ? "<stdin>" : shown(o.input, 200)) << ":" << e.line << ": " << e.what()
                  << "\n";
    } catch (const std::bad_alloc&) {
        std::cerr << "qtv: " << (o.input == "-" ? "<stdin>" : shown(o.input, 200)) << ": out of memory\n";
    } catch (const std::exception& e) {
        std::cerr << "qtv: " << e.what() << "\n";
    }
    return 1;
}
