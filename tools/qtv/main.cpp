// qtv: the indicator over a CSV price history, through the QTV module.
//
// Reads the history, finds the high and low columns by name, loads the
// module at run time, calls QTV once with the whole history and writes the
// input back with one more column holding the indicator; optionally draws
// an SVG chart.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "chart.h"
#include "csv.h"
#include "platform.h"
#include "qtv.h"

namespace {

using qtv_tool::csv_reader;

// Bad data: one line on standard error, exit status 1.
struct data_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct options {
    std::int32_t length = 14;
    std::string high = "high", low = "low";
    bool high_given = false, low_given = false;
    std::string column = "qtv";
    std::string output, svg, module, input = "-";
};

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

std::string trimmed(std::string_view text) { return std::string(trim(text)); }

// The whole input in one buffer, read in large blocks.
std::string read_all(std::FILE* file, const std::string& name) {
    std::string text;
    std::size_t size = 0;
    // A regular file's size is known: one buffer, one pass.
    if (std::fseek(file, 0, SEEK_END) == 0) {
        const long end = std::ftell(file);
        if (end > 0 && std::fseek(file, 0, SEEK_SET) == 0) text.resize(static_cast<std::size_t>(end) + 1);
    }
    for (;;) {
        if (size == text.size()) text.resize(std::max<std::size_t>(text.size() * 2, 1 << 20));
        const std::size_t n = std::fread(&text[size], 1, text.size() - size, file);
        size += n;
        if (size < text.size()) break;
    }
    if (std::ferror(file)) throw data_error(name + ": cannot read: " + std::strerror(errno));
    text.resize(size);
    return text;
}

std::string read_input(const std::string& input) {
    if (input == "-") {
#if defined(_WIN32)
        _setmode(_fileno(stdin), _O_BINARY);
#endif
        return read_all(stdin, "<stdin>");
    }
    std::FILE* file = std::fopen(input.c_str(), "rb");
    if (file == nullptr) throw data_error(input + ": cannot open: " + std::strerror(errno));
    std::string text;
    try {
        text = read_all(file, input);
    } catch (...) {
        std::fclose(file);
        throw;
    }
    std::fclose(file);
    return text;
}

// The header's index of the column called name (case-insensitive), also
// written as <NAME>; or of the explicitly named column.
std::optional<std::size_t> find_column(const std::vector<std::string_view>& header, const std::string& name, bool explicit_name) {
    const std::string wanted = lower(name);
    for (std::size_t i = 0; i < header.size(); ++i) {
        const std::string field = lower(trimmed(header[i]));
        if (field == wanted) return i;
        if (!explicit_name && field == "<" + wanted + ">") return i;
    }
    return std::nullopt;
}

// A price cell: a number, or missing (empty, NaN, null) as a NaN price.
std::optional<float> price(std::string_view cell) {
    cell = trim(cell);
    if (cell.empty()) return std::numeric_limits<float>::quiet_NaN();
    if (std::isalpha(static_cast<unsigned char>(cell.front()))) {
        const std::string word = lower(cell);
        if (word == "nan" || word == "null") return std::numeric_limits<float>::quiet_NaN();
    }
    const char* first = cell.data();
    const char* last = first + cell.size();
    if (*first == '+') ++first;
    float value;
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last || first == last) return std::nullopt;
    return value;
}

std::string shortest(float value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

int run(const options& o) {
    const std::string name = o.input == "-" ? "<stdin>" : o.input;
    std::string text = read_input(o.input);

    // A UTF-8 byte-order mark is not part of the header; it is written back.
    const std::string bom = "\xEF\xBB\xBF";
    const bool has_bom = text.compare(0, bom.size(), bom) == 0;
    const std::string_view body = has_bom ? std::string_view(text).substr(bom.size()) : std::string_view(text);

    const char delimiter = qtv_tool::detect_delimiter(body);
    csv_reader reader(body, delimiter);
    if (!reader.next() || reader.fields().empty()) throw data_error(name + ": no header row");
    const std::vector<std::string_view> header(reader.fields().begin(), reader.fields().end());
    const std::string header_raw(reader.raw());
    const std::string header_end(reader.line_end());
    const auto high_column = find_column(header, o.high, o.high_given);
    const auto low_column = find_column(header, o.low, o.low_given);
    if (!high_column) throw data_error(name + ":1: no column '" + o.high + "'");
    if (!low_column) throw data_error(name + ":1: no column '" + o.low + "'");
    const std::string high_label = trimmed(header[*high_column]);
    const std::string low_label = trimmed(header[*low_column]);

    struct row {
        std::string_view raw, line_end;
    };
    const auto lines = static_cast<std::size_t>(std::count(body.begin(), body.end(), '\n'));
    std::vector<row> rows;
    std::vector<float> high, low;
    rows.reserve(lines);
    high.reserve(lines);
    low.reserve(lines);
    std::vector<std::string> first_column;
    std::size_t blank_line = 0;  // a blank line is fine only after the last row
    while (reader.next()) {
        if (reader.raw().empty()) {
            if (blank_line == 0) blank_line = reader.line();
            continue;
        }
        const auto where = [&] { return name + ":" + std::to_string(reader.line()); };
        if (blank_line != 0) throw data_error(name + ":" + std::to_string(blank_line) + ": blank line between rows");
        const auto& fields = reader.fields();
        if (fields.size() != header.size()) {
            throw data_error(where() + ": row has " + std::to_string(fields.size()) + " fields, the header " +
                             std::to_string(header.size()));
        }
        const auto h = price(fields[*high_column]);
        if (!h) throw data_error(where() + ": column '" + high_label + "' is not a number: '" + std::string(fields[*high_column]) + "'");
        const auto l = price(fields[*low_column]);
        if (!l) throw data_error(where() + ": column '" + low_label + "' is not a number: '" + std::string(fields[*low_column]) + "'");
        if (rows.size() == static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
            throw data_error(where() + ": more bars than a 32-bit count holds");
        }
        rows.push_back({reader.raw(), reader.line_end()});
        high.push_back(*h);
        low.push_back(*l);
        if (!o.svg.empty()) first_column.push_back(trimmed(fields[0]));
    }
    if (rows.empty()) throw data_error(name + ": no rows after the header");

    const QTV_function qtv = qtv_tool::load_qtv(o.module.empty() ? qtv_tool::default_module_path() : o.module);

    // Bars the module leaves unwritten keep this NaN, which it never
    // produces, and get an empty field.  A quiet one: a signalling NaN
    // copied through the x87 unit (32-bit code) comes out quiet, and would
    // no longer match.
    constexpr std::uint32_t unwritten = 0x7FE5A5A5u;
    float marker;
    std::memcpy(&marker, &unwritten, sizeof marker);
    std::vector<float> output(rows.size(), marker);
    const auto bar_count = static_cast<std::int32_t>(rows.size());
    qtv(high.data(), low.data(), o.length, bar_count, output.data());
    std::vector<bool> written(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) written[i] = std::memcmp(&output[i], &unwritten, sizeof unwritten) != 0;

    std::string csv;
    csv.reserve(text.size() + rows.size() * 14 + 64);
    if (has_bom) csv += bom;
    const std::string newline = header_end.empty() ? "\n" : header_end;
    csv += header_raw;
    csv += delimiter;
    csv += qtv_tool::csv_field(o.column, delimiter);
    csv += newline;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        csv += rows[i].raw;
        csv += delimiter;
        if (written[i]) csv += shortest(output[i]);
        csv += rows[i].line_end.empty() ? std::string_view(newline) : rows[i].line_end;
    }

    std::string chart;
    if (!o.svg.empty()) {
        qtv_tool::chart_data data;
        data.high = high;
        data.low = low;
        data.indicator = output;
        data.written = written;
        data.dates = qtv_tool::looks_like_dates(first_column);
        data.labels = data.dates ? first_column : std::vector<std::string>();
        if (!data.dates) {
            for (std::size_t i = 0; i < rows.size(); ++i) data.labels.push_back(std::to_string(i));
        }
        data.length = o.length;
        const std::size_t slash = name.find_last_of("/\\");
        data.source = slash == std::string::npos ? name : name.substr(slash + 1);
        chart = qtv_tool::render_chart(data);
    }

    if (o.output.empty()) {
        std::cout.write(csv.data(), static_cast<std::streamsize>(csv.size()));
        std::cout.flush();
        if (!std::cout) throw data_error("cannot write to standard output");
    } else {
        qtv_tool::replace_file(o.output, csv);
    }
    if (!o.svg.empty()) qtv_tool::replace_file(o.svg, chart);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    options o;
    CLI::App app{"Smoothed directional-movement oscillator over a CSV price history, computed by the QTV module."};
    app.name("qtv");
    // File names start with a slash on POSIX systems and under Wine.
    app.allow_windows_style_options(false);
    app.add_option("--length", o.length, "Smoothing period and window taps, any 32-bit integer (default 14)");
    app.add_option("--high", o.high, "Name of the high price column (default high or <HIGH>)");
    app.add_option("--low", o.low, "Name of the low price column (default low or <LOW>)");
    app.add_option("--column", o.column, "Name of the added column (default qtv)");
    app.add_option("--output", o.output, "Write the CSV to FILE instead of standard output")->option_text("FILE");
    app.add_option("--svg", o.svg, "Also draw a chart to FILE")->option_text("FILE");
    app.add_option("--module", o.module, "The module to load (default: the one beside this program)")->option_text("PATH");
    app.add_option("INPUT", o.input, "CSV file; - or none for standard input");
    app.set_version_flag("--version", "qtv " QTV_VERSION);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << "qtv: " << e.what() << "\n" << "Run with --help for more information.\n";
        return 2;
    }
    o.high_given = app.count("--high") > 0;
    o.low_given = app.count("--low") > 0;

    try {
        return run(o);
    } catch (const qtv_tool::csv_error& e) {
        std::cerr << "qtv: " << (o.input == "-" ? "<stdin>" : o.input) << ":" << e.line << ": " << e.what() << "\n";
    } catch (const std::exception& e) {
        std::cerr << "qtv: " << e.what() << "\n";
    }
    return 1;
}
