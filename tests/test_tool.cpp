// The qtv command-line tool run as a process on real files, its output held
// against values and messages written out in full.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>


#ifndef QTV_TOOL_PATH
#error "QTV_TOOL_PATH must name the built tool"
#endif

namespace {

namespace fs = std::filesystem;

// What one finished run of the tool left behind. The status is the exit code, or -1 when the shell
// did not end normally; the two strings hold the whole of each stream, so tests can compare them
// byte for byte.
struct result {
    int status;
    std::string out, err;
};

// Reads in binary, so "\r\n" line ends and a byte-order mark come back as written. A file that
// cannot be opened reads as an empty string, the same as an empty file.
std::string read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Replaces whatever the file held. The temporary stream closes at the end of the statement, so the
// text is on disk before the tool starts.
void write_file(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Gives each test a folder of its own for its inputs, its outputs and the two captured streams.
// The folder stays after the test, to be looked at, until the same test next starts.
class Tool : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        // A parameterised test has slashes in its names: "All/CsvInputs" and
        // "EchoRowsAndAddTheModulesValues/comma_0" would make nested folders. With underscores
        // each test is one folder directly under the work directory.
        std::replace(name.begin(), name.end(), '/', '_');
        dir_ = fs::path(QTV_TEST_WORK_DIR) / name;
        // Leftovers of an earlier run would break the tests that compare the folder's full
        // listing.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }

    // Runs the tool in the test's folder with the given arguments (already
    // quoted for the shell) and standard input from a file, if given.
    result run(const std::string& arguments, const std::string& input_file = "") const {
        // The cd affects the child shell only, and the redirections open after it, so both
        // captures land in the test's folder and messages can name files without a path. With
        // /dev/null as input, a tool that reads standard input meets its end at once instead of
        // waiting on the terminal.
        const std::string command = "cd '" + dir_.string() + "' && '" QTV_TOOL_PATH "' " + arguments +
                                    (input_file.empty() ? " </dev/null" : " <'" + input_file + "'") +
                                    " >stdout.txt 2>stderr.txt";
        // std::system gives a wait status, not an exit code: on Linux an exit with 1 comes back as
        // 256, which WEXITSTATUS turns into 1.
        const int status = std::system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(dir_ / "stdout.txt"),
                read_file(dir_ / "stderr.txt")};
    }

    fs::path dir_;
};

// One input with the output wanted for it. Values has one entry per data row and rows has the
// header too, so rows is always one longer.
struct csv_case {
    // Becomes part of the test's name, where GoogleTest takes only letters, digits and
    // underscores.
    const char* name;
    std::string text;                  // the input file
    std::string arguments;             // besides the input
    std::vector<std::string> values;   // the value column the tool must write, as written
    std::vector<std::string> rows;     // the input rows as written, header first
    std::string delimiter, line_end, column;
};

// The values of the seven-bar history below at each length, as the module
// writes them (length 1 is each bar's own movement: 12 - 10 up, 9.5 - 8
// down, ...; length 3 weighs three smoothed bars about 1, 2, 1) and as the
// shortest decimals that read back to those floats.  Empty where no value is
// written.
const std::vector<std::string>& seven_bar_values(std::int32_t length) {
    // The first value stands at the bar whose index, from 0, is the length. At length 3 the
    // movements 2, -1.5, 0.5 are smoothed from 0 by a third of the difference each: 2/3, -1/18,
    // 7/54. Weighed 1, 2, 1 and divided by 4 they give 37/216 = 0.1712963. Length 6 leaves room
    // for one value, length 7 for none.
    static const std::vector<std::string> by_length[] = {
        {"", "0", "0", "0", "0", "0", "0"},
        {"", "2", "-1.5", "0.5", "1.5", "0", "1.75"},
        {"", "", "", "0.1712963", "0.19753087", "0.4233539", "0.5530693"},
        {"", "", "", "", "", "", "0.22132553"},
        {"", "", "", "", "", "", ""},
    };
    // Lengths 2, 4 and 5 would fall to the row of empty values, so a new case at one of them needs
    // its own row first.
    switch (length) {
        case 1: return by_length[1];
        case 3: return by_length[2];
        case 6: return by_length[3];
        default: return by_length[length <= 0 ? 0 : 4];
    }
}

std::vector<csv_case> csv_cases() {
    // These prices are exact in binary, so the length 1 values carry no rounding. Bar 5 lies
    // inside the bar before it (12.25 under 13, 11 over 10.5) and so moves by 0.
    const float high[] = {10, 12, 11, 11.5f, 13, 12.25f, 14};
    const float low[] = {9, 9.5f, 8, 9, 10.5f, 11, 11.5f};
    std::vector<csv_case> cases;
    // Adds a case over the seven bars and returns a pointer to it for the caller to adjust. The
    // pointer holds only until the next case is added, since the vector may then move its
    // elements.
    const auto table = [&](const char* name, const std::string& delimiter, const std::string& line_end,
                           const std::string& high_name, const std::string& low_name, const std::string& arguments,
                           const std::string& bom = "") {
        // The values are those of length 3, which matches the option added below when the
        // arguments name no length. A caller that passes another length must replace them.
        csv_case c{name, "", arguments, seven_bar_values(3), {}, delimiter, line_end, "qtv"};
        c.rows.push_back("date" + delimiter + high_name + delimiter + low_name + delimiter + "note");
        for (std::size_t i = 0; i < 7; ++i) {
            char h[32], l[32];
            // The same text serves as input and as expected echo, so its form matters only in that
            // the tool must not reformat it.
            std::snprintf(h, sizeof h, "%g", static_cast<double>(high[i]));
            std::snprintf(l, sizeof l, "%g", static_cast<double>(low[i]));
            c.rows.push_back("2024-01-0" + std::to_string(i + 1) + delimiter + h + delimiter + l + delimiter + "n" +
                             std::to_string(i));
        }
        // The mark goes into the input but not into the rows; the test checks and strips it before
        // comparing them.
        c.text = bom;
        for (const auto& row : c.rows) c.text += row + line_end;
        if (c.arguments.find("--length") == std::string::npos) c.arguments += " --length 3";
        cases.push_back(c);
        return &cases.back();
    };
    // The first five tables pass no column names: "high", "<HIGH>" and "High" must all be found by
    // default. "H" and "L" are found only through the options.
    table("comma", ",", "\n", "high", "low", "");
    table("semicolon_bracketed_names", ";", "\n", "<HIGH>", "<LOW>", "");
    table("tab", "\t", "\n", "High", "Low", "");
    table("crlf", ",", "\r\n", "high", "low", "");
    table("byte_order_mark", ",", "\n", "high", "low", "", "\xEF\xBB\xBF");
    table("explicit_names", ",", "\n", "H", "L", "--high H --low L");
    table("renamed_column", ",", "\n", "high", "low", "--column 'my value'")->column = "my value";
    // Covers a length of one, zero, a negative one, the longest that still gives a value over
    // seven bars, the first that gives none, and one far beyond the history.
    for (const std::int32_t length : {1, 0, -3, 6, 7, 100}) {
        table("lengths", ",", "\n", "high", "low", "--length " + std::to_string(length))->values = seven_bar_values(length);
    }
    {
        csv_case* c = table("blank_trailing_lines", ",", "\n", "high", "low", "");
        // The rows stay as they are, so blank lines at the end must be accepted and not echoed.
        // Between rows a blank line is an error, as error_cases has it.
        c->text += "\n\n";
    }
    {
        // Quoted fields: a delimiter, a quote and a line break inside them,
        // and quoted prices.
        csv_case c{"quoted", "", "--length 2", {"", "", "0.5625", "0.59375"}, {}, ",", "\n", "qtv"};
        // The movements are 2, -0.75 and 2. Smoothed by halves they are 1, 0.125 and 1.0625, and
        // the mean of each neighbouring pair gives 0.5625 and 0.59375. The quotes must come back
        // as written, also where the field did not need them.
        c.rows = {"\"date\",\"high\",\"low\",\"note\"", "2024-01-01,\"1\",0.5,\"a, b\"", "2024-01-02,3,\"1\",\"say \"\"hi\"\"\"",
                  "2024-01-03,2,0.25,\"two\nlines\"", "2024-01-04,4,2,plain"};
        for (const auto& row : c.rows) c.text += row + "\n";
        cases.push_back(c);
    }
    {
        // Missing prices are NaN prices, which give no movement: each bar
        // here has a NaN price of its own or the bar before.
        csv_case c{"missing_values", "", "--length 2", {"", "", "0", "0", "0", "0"}, {}, ",", "\n", "qtv"};
        // An empty field, "NaN", "null" and " nan " with its spaces all count as missing, while
        // "+4" is a number. Each is echoed as it stood, not as it was read.
        c.rows = {"date,high,low", "1,1,0.5", "2,,1", "3,2,NaN", "4,null,2", "5,3, nan ", "6,+4,3"};
        for (const auto& row : c.rows) c.text += row + "\n";
        cases.push_back(c);
    }
    return cases;
}

class CsvInputs : public Tool, public ::testing::WithParamInterface<csv_case> {};

TEST_P(CsvInputs, EchoRowsAndAddTheModulesValues) {
    const csv_case& c = GetParam();
    write_file(dir_ / "prices.csv", c.text);
    // Both ways of reading, "-" for standard input and a named file, must give the same bytes.
    for (const bool from_stdin : {false, true}) {
        const result r = from_stdin ? run(c.arguments + " -", (dir_ / "prices.csv").string()) : run(c.arguments + " prices.csv");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        std::string out = r.out;
        // Searching backwards from position 0 can match only at the start, so this asks whether
        // the text begins with the mark.
        if (c.text.rfind("\xEF\xBB\xBF", 0) == 0) {
            ASSERT_EQ(out.rfind("\xEF\xBB\xBF", 0), 0u) << "byte-order mark not kept";
            out.erase(0, 3);
        }
        // The loop below indexes values by row, so a case with uneven lists has to stop here.
        ASSERT_EQ(c.values.size() + 1, c.rows.size());
        std::string expected = c.rows[0] + c.delimiter + c.column + c.line_end;
        // The header has no value, hence the shift by one. A bar without a value still gets its
        // delimiter, so its line ends in an empty field.
        for (std::size_t i = 1; i < c.rows.size(); ++i) expected += c.rows[i] + c.delimiter + c.values[i - 1] + c.line_end;
        EXPECT_EQ(out, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(All, CsvInputs, ::testing::ValuesIn(csv_cases()),
                         [](const ::testing::TestParamInfo<csv_case>& info) {
                             // The index keeps names unique, which GoogleTest requires: the six
                             // tables called "lengths" become lengths_7 to lengths_12.
                             return std::string(info.param.name) + "_" + std::to_string(info.index);
                         });

// Status 1 goes with trouble in the data, a file or the module, status 2 with a bad command line.
struct error_case {
    const char* name;
    std::string text;
    std::string arguments;
    int status;
    std::string message;  // the whole line on standard error, or its start
};

std::vector<error_case> error_cases() {
    return {
        {"missing_column", "date,high,close\n1,2,3\n", "", 1, "qtv: prices.csv:1: no column 'low'\n"},
        {"missing_named_column", "date,high,low\n1,2,3\n", "--high H", 1, "qtv: prices.csv:1: no column 'H'\n"},
        {"bad_number", "date,high,low\n1,2,1\n2,3,n/a\n", "", 1, "qtv: prices.csv:3: column 'low' is not a number: 'n/a'\n"},
        {"bad_number_in_bracketed_column", "d;<HIGH>;<LOW>\n1;2x;1\n", "", 1,
         "qtv: prices.csv:2: column '<HIGH>' is not a number: '2x'\n"},
        {"out_of_float_range", "date,high,low\n1,1e39,1\n", "", 1, "qtv: prices.csv:2: column 'high' is not a number: '1e39'\n"},
        {"ragged_row", "date,high,low\n1,2,1\n2,3\n", "", 1, "qtv: prices.csv:3: row has 2 fields, the header 3\n"},
        {"no_rows", "date,high,low\n", "", 1, "qtv: prices.csv: no rows after the header\n"},
        {"empty_file", "", "", 1, "qtv: prices.csv: no header row\n"},
        {"blank_line_between_rows", "date,high,low\n1,2,1\n\n2,3,1\n", "", 1, "qtv: prices.csv:3: blank line between rows\n"},
        {"unterminated_quote", "date,high,low\n1,\"2,1\n", "", 1, "qtv: prices.csv:2: unterminated quoted field\n"},
        {"module_missing", "date,high,low\n1,2,1\n", "--module ./missing.so", 1, "qtv: cannot load module './missing.so'"},
        {"module_without_qtv", "date,high,low\n1,2,1\n", "--module " QTV_NOT_A_MODULE, 1, "qtv: module '"},
        {"input_missing", "", "--length 3 nothing.csv", 1, "qtv: nothing.csv: cannot open"},
        {"unknown_option", "date,high,low\n1,2,1\n", "--fast", 2, "qtv: "},
        {"length_not_an_integer", "date,high,low\n1,2,1\n", "--length 1.5", 2, "qtv: "},
        {"length_beyond_32_bits", "date,high,low\n1,2,1\n", "--length 2147483648", 2, "qtv: "},
    };
}

class Errors : public Tool, public ::testing::WithParamInterface<error_case> {};

// One line naming the place, the documented status, and no output file:
// an existing one is left as it was, and nothing else appears beside it.
TEST_P(Errors, ReportThePlaceAndLeaveNoOutput) {
    const error_case& c = GetParam();
    write_file(dir_ / "prices.csv", c.text);
    write_file(dir_ / "kept.csv", "keep me\n");
    // The case of the missing input names its file in its own arguments, so prices.csv is not
    // added as a second one.
    const std::string input = c.arguments.find("nothing.csv") == std::string::npos ? " prices.csv" : "";
    const result r = run(c.arguments + " --output kept.csv --svg chart.svg" + input);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
    // A command-line error prints one more line after its message; the others print the message
    // alone.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), c.status == 2 ? 2 : 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(dir_ / "kept.csv"), "keep me\n");
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(dir_)) files.push_back(entry.path().filename().string());
    // The order of a directory listing is unspecified, so it is sorted before the exact
    // comparison. The two captures in the list are made by the shell, not by the tool.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"kept.csv", "prices.csv", "stderr.txt", "stdout.txt"}));
}

INSTANTIATE_TEST_SUITE_P(All, Errors, ::testing::ValuesIn(error_cases()),
                         [](const ::testing::TestParamInfo<error_case>& info) { return std::string(info.param.name); });

// No length is given, so the committed result also fixes the default one. A deliberate change to
// the numbers or their format needs that file regenerated.
TEST_F(Tool, OutputFileReplacedOnSuccessAndSampleMatchesCommittedResult) {
    fs::copy_file(QTV_SAMPLE_DIR "/daily-252.csv", dir_ / "daily-252.csv");
    write_file(dir_ / "out.csv", "old\n");
    const result r = run("--output out.csv daily-252.csv");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(dir_ / "out.csv"), read_file(QTV_SAMPLE_DIR "/daily-252-qtv.csv"));
}

TEST_F(Tool, HelpAndVersion) {
    const result help = run("--help");
    EXPECT_EQ(help.status, 0);
    for (const char* option : {"--length", "--high", "--low", "--column", "--output", "--svg", "--module", "INPUT"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
    const result version = run("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "qtv " QTV_VERSION "\n");
}

// The chart is well-formed XML with one range mark per bar, for a short and
// a long history; dates in the first column label the axis.
TEST_F(Tool, ChartIsWellFormedWithOneMarkPerBar) {
    // The second pass overwrites the files of the first, in the same folder.
    for (const std::size_t bars : {50, 100000}) {
        std::string csv = "date,high,low\n";
        double mid = 100;
        for (std::size_t i = 0; i < bars; ++i) {
            // The running sum of the sine stays between about 0 and 40, so the prices keep within
            // roughly 99 to 141 however long the history is.
            mid += std::sin(static_cast<double>(i) * 0.05);
            char row[96];
            // Months of 28 days make every date valid and 336 days a year, so the dates rise
            // without gaps in the count: the last bar, 99999, is 2197-08-12.
            std::snprintf(row, sizeof row, "%04zu-%02zu-%02zu,%.2f,%.2f\n", 1900 + i / 336, 1 + i / 28 % 12, 1 + i % 28,
                          mid + 1, mid - 1);
            csv += row;
        }
        write_file(dir_ / "history.csv", csv);
        const result r = run("--svg chart.svg --output out.csv history.csv");
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string svg = read_file(dir_ / "chart.svg");
        const std::size_t start = svg.find("class=\"ranges\"");
        ASSERT_NE(start, std::string::npos);
        const std::size_t d = svg.find(" d=\"", start);
        // The search for the closing quote starts four characters on, past the opening ` d="`
        // itself. Each bar's mark opens with its own "M", so counting them counts the bars.
        const std::string path = svg.substr(d, svg.find('"', d + 4) - d);
        EXPECT_EQ(static_cast<std::size_t>(std::count(path.begin(), path.end(), 'M')), bars);
        EXPECT_NE(svg.find(">date</text>"), std::string::npos);
        // The command gives no length, so the chart must name the default.
        EXPECT_NE(svg.find("length 14"), std::string::npos);
        // Needs xmllint on the path: without it the shell's status is not 0 and the check fails.
        const std::string check = "xmllint --noout '" + (dir_ / "chart.svg").string() + "'";
        EXPECT_EQ(std::system(check.c_str()), 0) << "not well-formed XML";
    }
}

// First-column values that are not dates label the axis with bar numbers.
TEST_F(Tool, ChartWithoutDatesCountsBars) {
    std::string csv = "symbol,high,low\n";
    // Highs run from 101 to 107 and lows from 95 to 99, so each bar has a range to draw.
    for (int i = 0; i < 120; ++i) csv += "X" + std::to_string(i) + "," + std::to_string(101 + i % 7) + "," + std::to_string(99 - i % 5) + "\n";
    write_file(dir_ / "history.csv", csv);
    const result r = run("--svg chart.svg --output out.csv history.csv");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string svg = read_file(dir_ / "chart.svg");
    EXPECT_NE(svg.find(">bar</text>"), std::string::npos);
    EXPECT_EQ(svg.find(">date</text>"), std::string::npos);
    EXPECT_EQ(svg.find(">X"), std::string::npos) << "a first-column value labels the axis";
    // The count starts at 0, and the 120 bars reach past the label 100.
    for (const char* label : {">0</text>", ">20</text>", ">100</text>"}) EXPECT_NE(svg.find(label), std::string::npos) << label;
}

// Without --module the tool loads the module beside it, else the one in
// ../lib, as in an installed tree; a message names the path it tried.
TEST_F(Tool, DefaultModuleBesideOrInLib) {
    fs::create_directories(dir_ / "prefix" / "bin");
    fs::create_directories(dir_ / "prefix" / "lib");
    fs::create_directories(dir_ / "alone");
    const fs::path tool = dir_ / "prefix" / "bin" / "qtv";
    // The default module is sought from the program's own place, so the test runs copies in small
    // trees of their own instead of the built tool.
    fs::copy_file(QTV_TOOL_PATH, tool);
    fs::copy_file(QTV_TOOL_PATH, dir_ / "alone" / "qtv");
    fs::copy_file(QTV_MODULE_PATH, dir_ / "prefix" / "lib" / "libQTV.so");
    write_file(dir_ / "prices.csv", "date,high,low\n1,10,9\n2,12,9.5\n3,11,8\n");
    const std::string expected = "date,high,low,qtv\n1,10,9,\n2,12,9.5,2\n3,11,8,-1.5\n";
    // Does what run does, but for a given copy of the tool and without --module.
    const auto run_copy = [&](const fs::path& program) {
        const std::string command = "cd '" + dir_.string() + "' && '" + program.string() +
                                    "' --length 1 prices.csv >stdout.txt 2>stderr.txt";
        const int status = std::system(command.c_str());
        return result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(dir_ / "stdout.txt"),
                      read_file(dir_ / "stderr.txt")};
    };
    const result installed = run_copy(tool);
    EXPECT_EQ(installed.status, 0) << installed.err;
    EXPECT_EQ(installed.out, expected);
    fs::copy_file(QTV_MODULE_PATH, dir_ / "prefix" / "bin" / "libQTV.so");
    // With the one in lib gone, only the module beside the tool can give the second result.
    fs::remove(dir_ / "prefix" / "lib" / "libQTV.so");
    const result beside = run_copy(tool);
    EXPECT_EQ(beside.status, 0) << beside.err;
    EXPECT_EQ(beside.out, expected);
    const result missing = run_copy(dir_ / "alone" / "qtv");
    EXPECT_EQ(missing.status, 1);
    // Neither place has a module here: the path leads to a lib folder next to "alone", not to the
    // one under "prefix". The message gives the second path tried, with its ".." left in.
    EXPECT_EQ(missing.err.rfind("qtv: cannot load module '" + (dir_ / "alone").string() + "/../lib/libQTV.so'", 0), 0u)
        << missing.err;
}

}  // namespace
