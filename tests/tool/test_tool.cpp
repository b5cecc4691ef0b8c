// The qtv command-line tool run as a process on real files, its output held
// against values and messages written out in full.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>


#ifndef QTV_TOOL_PATH
#error "QTV_TOOL_PATH must name the built tool"
#endif
// What starts a program of the target from the shell: nothing natively,
// the emulator (quoted for the shell, with a space after it) in a cross
// build.
#ifndef QTV_TOOL_RUNNER
#define QTV_TOOL_RUNNER ""
#endif

namespace {

namespace fs = std::filesystem;

struct result {
    int status;
    std::string out, err;
};

std::string read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

class Tool : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        std::replace(name.begin(), name.end(), '/', '_');
        dir_ = fs::path(QTV_TEST_WORK_DIR) / name;
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }

    // Runs the tool in the test's folder with the given arguments (already
    // quoted for the shell) and standard input from a file, if given.
    result run(const std::string& arguments, const std::string& input_file = "") const {
        const std::string command = "cd '" + dir_.string() + "' && " QTV_TOOL_RUNNER "'" QTV_TOOL_PATH "' " + arguments +
                                    (input_file.empty() ? " </dev/null" : " <'" + input_file + "'") +
                                    " >stdout.txt 2>stderr.txt";
        const int status = std::system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(dir_ / "stdout.txt"),
                read_file(dir_ / "stderr.txt")};
    }

    fs::path dir_;
};

struct csv_case {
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
    static const std::vector<std::string> by_length[] = {
        {"", "0", "0", "0", "0", "0", "0"},
        {"", "2", "-1.5", "0.5", "1.5", "0", "1.75"},
        {"", "", "", "0.1712963", "0.19753087", "0.4233539", "0.5530693"},
        {"", "", "", "", "", "", "0.22132553"},
        {"", "", "", "", "", "", ""},
    };
    switch (length) {
        case 1: return by_length[1];
        case 3: return by_length[2];
        case 6: return by_length[3];
        default: return by_length[length <= 0 ? 0 : 4];
    }
}

std::vector<csv_case> csv_cases() {
    const float high[] = {10, 12, 11, 11.5f, 13, 12.25f, 14};
    const float low[] = {9, 9.5f, 8, 9, 10.5f, 11, 11.5f};
    std::vector<csv_case> cases;
    const auto table = [&](const char* name, const std::string& delimiter, const std::string& line_end,
                           const std::string& high_name, const std::string& low_name, const std::string& arguments,
                           const std::string& bom = "") {
        csv_case c{name, "", arguments, seven_bar_values(3), {}, delimiter, line_end, "qtv"};
        c.rows.push_back("date" + delimiter + high_name + delimiter + low_name + delimiter + "note");
        for (std::size_t i = 0; i < 7; ++i) {
            char h[32], l[32];
            std::snprintf(h, sizeof h, "%g", static_cast<double>(high[i]));
            std::snprintf(l, sizeof l, "%g", static_cast<double>(low[i]));
            c.rows.push_back("2024-01-0" + std::to_string(i + 1) + delimiter + h + delimiter + l + delimiter + "n" +
                             std::to_string(i));
        }
        c.text = bom;
        for (const auto& row : c.rows) c.text += row + line_end;
        if (c.arguments.find("--length") == std::string::npos) c.arguments += " --length 3";
        cases.push_back(c);
        return &cases.back();
    };
    table("comma", ",", "\n", "high", "low", "");
    table("semicolon_bracketed_names", ";", "\n", "<HIGH>", "<LOW>", "");
    table("tab", "\t", "\n", "High", "Low", "");
    table("crlf", ",", "\r\n", "high", "low", "");
    table("byte_order_mark", ",", "\n", "high", "low", "", "\xEF\xBB\xBF");
    table("explicit_names", ",", "\n", "H", "L", "--high H --low L");
    table("renamed_column", ",", "\n", "high", "low", "--column 'my value'")->column = "my value";
    for (const std::int32_t length : {1, 0, -3, 6, 7, 100}) {
        table("lengths", ",", "\n", "high", "low", "--length " + std::to_string(length))->values = seven_bar_values(length);
    }
    {
        csv_case* c = table("blank_trailing_lines", ",", "\n", "high", "low", "");
        c->text += "\n\n";
    }
    {
        // Quoted fields: a delimiter, a quote and a line break inside them,
        // and quoted prices.
        csv_case c{"quoted", "", "--length 2", {"", "", "0.5625", "0.59375"}, {}, ",", "\n", "qtv"};
        c.rows = {"\"date\",\"high\",\"low\",\"note\"", "2024-01-01,\"1\",0.5,\"a, b\"", "2024-01-02,3,\"1\",\"say \"\"hi\"\"\"",
                  "2024-01-03,2,0.25,\"two\nlines\"", "2024-01-04,4,2,plain"};
        for (const auto& row : c.rows) c.text += row + "\n";
        cases.push_back(c);
    }
    {
        // Missing prices are NaN prices, which give no movement: each bar
        // here has a NaN price of its own or the bar before.
        csv_case c{"missing_values", "", "--length 2", {"", "", "0", "0", "0", "0"}, {}, ",", "\n", "qtv"};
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
    for (const bool from_stdin : {false, true}) {
        const result r = from_stdin ? run(c.arguments + " -", (dir_ / "prices.csv").string()) : run(c.arguments + " prices.csv");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        std::string out = r.out;
        if (c.text.rfind("\xEF\xBB\xBF", 0) == 0) {
            ASSERT_EQ(out.rfind("\xEF\xBB\xBF", 0), 0u) << "byte-order mark not kept";
            out.erase(0, 3);
        }
        ASSERT_EQ(c.values.size() + 1, c.rows.size());
        std::string expected = c.rows[0] + c.delimiter + c.column + c.line_end;
        for (std::size_t i = 1; i < c.rows.size(); ++i) expected += c.rows[i] + c.delimiter + c.values[i - 1] + c.line_end;
        EXPECT_EQ(out, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(All, CsvInputs, ::testing::ValuesIn(csv_cases()),
                         [](const ::testing::TestParamInfo<csv_case>& info) {
                             return std::string(info.param.name) + "_" + std::to_string(info.index);
                         });

struct error_case {
    const char* name;
    std::string text;
    std::string arguments;
    int status;
    std::string message;  // the whole line on standard error, or its start
};

std::vector<error_case> error_cases() {
    const std::string long_cell(100, '7');
    return {
        {"missing_column", "date,high,close\n1,2,3\n", "", 1, "qtv: prices.csv:1: no column 'low'\n"},
        {"missing_named_column", "date,high,low\n1,2,3\n", "--high H", 1, "qtv: prices.csv:1: no column 'H'\n"},
        {"bad_number", "date,high,low\n1,2,1\n2,3,n/a\n", "", 1, "qtv: prices.csv:3: column 'low' is not a number: 'n/a'\n"},
        {"bad_number_in_bracketed_column", "d;<HIGH>;<LOW>\n1;2x;1\n", "", 1,
         "qtv: prices.csv:2: column '<HIGH>' is not a number: '2x'\n"},
        {"two_signs", "date,high,low\n1,+-5,1\n", "", 1, "qtv: prices.csv:2: column 'high' is not a number: '+-5'\n"},
        {"beyond_the_float_range", "date,high,low\n1,1e39,1\n", "", 1,
         "qtv: prices.csv:2: column 'high' is out of the float range: '1e39'\n"},
        {"rounds_to_infinity", "date,high,low\n1,3,1\n2,3.4028236e38,1\n", "", 1,
         "qtv: prices.csv:3: column 'high' is out of the float range: '3.4028236e38'\n"},
        {"carriage_return_in_a_cell", "date,high,low\n1,\"2\r\",1\n", "", 1,
         "qtv: prices.csv:2: column 'high' is not a number: '2\\r'\n"},
        {"nul_in_a_cell", std::string("date,high,low\n1,2\0x,1\n", 22), "", 1,
         "qtv: prices.csv:2: column 'high' is not a number: '2\\0x'\n"},
        {"long_cell", "date,high,low\n1," + long_cell + "x,1\n", "", 1,
         "qtv: prices.csv:2: column 'high' is not a number: '" + long_cell.substr(0, 40) + "...'\n"},
        {"ragged_row", "date,high,low\n1,2,1\n2,3\n", "", 1, "qtv: prices.csv:3: row has 2 fields, the header 3\n"},
        {"no_rows", "date,high,low\n", "", 1, "qtv: prices.csv:2: no rows after the header\n"},
        {"empty_file", "", "", 1, "qtv: prices.csv:1: no header row\n"},
        {"blank_line_between_rows", "date,high,low\n1,2,1\n\n2,3,1\n", "", 1, "qtv: prices.csv:3: blank line between rows\n"},
        // A carriage return before the CRLF ends the row there.
        {"cr_crlf_after_a_quoted_field", "date,high,low\r\n1,2,\"1\"\r\r\n2,3,1\r\n", "", 1,
         "qtv: prices.csv:3: blank line between rows\n"},
        {"cr_crlf_after_a_field", "date,high,low\r\n1,2,1\r\r\n2,3,1\r\n", "", 1,
         "qtv: prices.csv:3: blank line between rows\n"},
        {"unterminated_quote", "date,high,low\n1,\"2,1\n", "", 1, "qtv: prices.csv:2: unterminated quoted field\n"},
        {"record_too_long", "date,high,low\n1,2," + std::string(1 << 20, '1') + "\n", "", 1,
         "qtv: prices.csv:2: record longer than 1048576 bytes\n"},
        {"column_there_already", "date,high,low,QTV\n1,2,1,0\n", "", 1,
         "qtv: prices.csv:1: a column 'qtv' is there already; --column names another\n"},
        {"module_missing", "date,high,low\n1,2,1\n", "--module ./missing.so", 1, "qtv: cannot load module './missing.so'"},
        {"module_without_qtv", "date,high,low\n1,2,1\n", "--module " QTV_NOT_A_MODULE, 1, "qtv: module '"},
        {"input_missing", "", "--length 3 nothing.csv", 1, "qtv: nothing.csv: cannot open"},
        {"unknown_option", "date,high,low\n1,2,1\n", "--fast", 2, "qtv: "},
        {"length_not_an_integer", "date,high,low\n1,2,1\n", "--length 1.5", 2, "qtv: --length: not a decimal integer: '1.5'\n"},
        {"length_hexadecimal", "date,high,low\n1,2,1\n", "--length 0x10", 2, "qtv: --length: not a decimal integer: '0x10'\n"},
        {"length_empty", "date,high,low\n1,2,1\n", "--length ''", 2, "qtv: --length: not a decimal integer: ''\n"},
        {"length_blank_first", "date,high,low\n1,2,1\n", "--length ' 5'", 2, "qtv: --length: not a decimal integer: ' 5'\n"},
        {"length_two_signs", "date,high,low\n1,2,1\n", "--length +-5", 2, "qtv: --length: not a decimal integer: '+-5'\n"},
        {"length_beyond_32_bits", "date,high,low\n1,2,1\n", "--length 2147483648", 2,
         "qtv: --length: beyond 32 bits: '2147483648'\n"},
        {"column_without_a_name", "date,high,low\n1,2,1\n", "--column ''", 2, "qtv: --column: the column needs a name\n"},
    };
}

class Errors : public Tool, public ::testing::WithParamInterface<error_case> {};

// One line naming the place, the documented status, and no output file:
// an existing one is left as it was, and nothing else appears beside it.
TEST_P(Errors, ReportThePlaceAndLeaveNoOutput) {
    const error_case& c = GetParam();
    write_file(dir_ / "prices.csv", c.text);
    write_file(dir_ / "kept.csv", "keep me\n");
    const std::string input = c.arguments.find("nothing.csv") == std::string::npos ? " prices.csv" : "";
    const result r = run(c.arguments + " --output kept.csv --svg chart.svg" + input);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), c.status == 2 ? 2 : 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(dir_ / "kept.csv"), "keep me\n");
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(dir_)) files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"kept.csv", "prices.csv", "stderr.txt", "stdout.txt"}));
}

INSTANTIATE_TEST_SUITE_P(All, Errors, ::testing::ValuesIn(error_cases()),
                         [](const ::testing::TestParamInfo<error_case>& info) { return std::string(info.param.name); });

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
    for (const std::size_t bars : {50, 100000}) {
        std::string csv = "date,high,low\n";
        double mid = 100;
        for (std::size_t i = 0; i < bars; ++i) {
            mid += std::sin(static_cast<double>(i) * 0.05);
            char row[96];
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
        const std::string path = svg.substr(d, svg.find('"', d + 4) - d);
        EXPECT_EQ(static_cast<std::size_t>(std::count(path.begin(), path.end(), 'M')), bars);
        EXPECT_NE(svg.find(">date</text>"), std::string::npos);
        EXPECT_NE(svg.find("length 14"), std::string::npos);
        const std::string check = "xmllint --noout '" + (dir_ / "chart.svg").string() + "'";
        EXPECT_EQ(std::system(check.c_str()), 0) << "not well-formed XML";
    }
}

// First-column values that are not dates label the axis with bar numbers.
TEST_F(Tool, ChartWithoutDatesCountsBars) {
    std::string csv = "symbol,high,low\n";
    for (int i = 0; i < 120; ++i) csv += "X" + std::to_string(i) + "," + std::to_string(101 + i % 7) + "," + std::to_string(99 - i % 5) + "\n";
    write_file(dir_ / "history.csv", csv);
    const result r = run("--svg chart.svg --output out.csv history.csv");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string svg = read_file(dir_ / "chart.svg");
    EXPECT_NE(svg.find(">bar</text>"), std::string::npos);
    EXPECT_EQ(svg.find(">date</text>"), std::string::npos);
    EXPECT_EQ(svg.find(">X"), std::string::npos) << "a first-column value labels the axis";
    for (const char* label : {">0</text>", ">20</text>", ">100</text>"}) EXPECT_NE(svg.find(label), std::string::npos) << label;
}

// Without --module the tool loads the module beside it, else the one in
// ../lib, as in an installed tree; a message names the path it tried.
TEST_F(Tool, DefaultModuleBesideOrInLib) {
    fs::create_directories(dir_ / "prefix" / "bin");
    fs::create_directories(dir_ / "prefix" / "lib");
    fs::create_directories(dir_ / "alone");
    const fs::path tool = dir_ / "prefix" / "bin" / "qtv";
    fs::copy_file(QTV_TOOL_PATH, tool);
    fs::copy_file(QTV_TOOL_PATH, dir_ / "alone" / "qtv");
    fs::copy_file(QTV_MODULE_PATH, dir_ / "prefix" / "lib" / "libQTV.so");
    write_file(dir_ / "prices.csv", "date,high,low\n1,10,9\n2,12,9.5\n3,11,8\n");
    const std::string expected = "date,high,low,qtv\n1,10,9,\n2,12,9.5,2\n3,11,8,-1.5\n";
    const auto run_copy = [&](const fs::path& program) {
        const std::string command = "cd '" + dir_.string() + "' && " QTV_TOOL_RUNNER "'" + program.string() +
                                    "' --length 1 prices.csv >stdout.txt 2>stderr.txt";
        const int status = std::system(command.c_str());
        return result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(dir_ / "stdout.txt"),
                      read_file(dir_ / "stderr.txt")};
    };
    const result installed = run_copy(tool);
    EXPECT_EQ(installed.status, 0) << installed.err;
    EXPECT_EQ(installed.out, expected);
    fs::copy_file(QTV_MODULE_PATH, dir_ / "prefix" / "bin" / "libQTV.so");
    fs::remove(dir_ / "prefix" / "lib" / "libQTV.so");
    const result beside = run_copy(tool);
    EXPECT_EQ(beside.status, 0) << beside.err;
    EXPECT_EQ(beside.out, expected);
    const result missing = run_copy(dir_ / "alone" / "qtv");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err.rfind("qtv: cannot load module '" + (dir_ / "alone").string() + "/../lib/libQTV.so'", 0), 0u)
        << missing.err;
}


// A short history and the tool's CSV for it at length 1.
const std::string short_history = "date,high,low\n1,10,9\n2,12,9.5\n3,11,8\n";
const std::string short_result = "date,high,low,qtv\n1,10,9,\n2,12,9.5,2\n3,11,8,-1.5\n";

std::vector<std::string> folder_listing(const fs::path& dir) {
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(dir)) files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    return files;
}

bool partial_files_in(const fs::path& dir) {
    for (const std::string& file : folder_listing(dir)) {
        if (file.find(".qtv-partial-") != std::string::npos) return true;
    }
    return false;
}

// Anything that exists and is not a regular file is written through, and
// stays what it was.
TEST_F(Tool, DevicesAndPipesAreWrittenThrough) {
    write_file(dir_ / "prices.csv", short_history);
    const result to_stdout = run("--length 1 --output /dev/stdout prices.csv");
    EXPECT_EQ(to_stdout.status, 0) << to_stdout.err;
    EXPECT_EQ(to_stdout.out, short_result);

    ASSERT_EQ(mkfifo((dir_ / "pipe").c_str(), 0600), 0);
    const std::string reader = "cd '" + dir_.string() + "' && { cat pipe > from_pipe.txt & " QTV_TOOL_RUNNER "'" QTV_TOOL_PATH
                               "' --length 1 --output pipe prices.csv; status=$?; wait; exit $status; }";
    EXPECT_EQ(std::system(reader.c_str()), 0);
    EXPECT_EQ(read_file(dir_ / "from_pipe.txt"), short_result);
    EXPECT_TRUE(fs::is_fifo(dir_ / "pipe"));

    if (geteuid() == 0) {
        // A device entry of its own, the null device's numbers.
        ASSERT_EQ(mknod((dir_ / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
        const result to_device = run("--length 1 --output null --svg null2.svg prices.csv");
        EXPECT_EQ(to_device.status, 0) << to_device.err;
        EXPECT_TRUE(fs::is_character_file(dir_ / "null"));
    }
    EXPECT_FALSE(partial_files_in(dir_));
}

// Two of input, --output and --svg naming one file, however it is named:
// refused before anything is read or written.
TEST_F(Tool, SameFileTwiceIsRefused) {
    write_file(dir_ / "prices.csv", short_history);
    fs::create_symlink("prices.csv", dir_ / "link.csv");
    fs::create_hard_link(dir_ / "prices.csv", dir_ / "hard.csv");
    write_file(dir_ / "out.csv", "old\n");
    const struct {
        std::string arguments, message;
    } cases[] = {
        {"--svg prices.csv prices.csv", "qtv: the input and --svg are the same file\n"},
        {"--svg ./prices.csv prices.csv", "qtv: the input and --svg are the same file\n"},
        {"--svg link.csv prices.csv", "qtv: the input and --svg are the same file\n"},
        {"--svg hard.csv prices.csv", "qtv: the input and --svg are the same file\n"},
        {"--output link.csv prices.csv", "qtv: the input and --output are the same file\n"},
        {"--output hard.csv -", "qtv: the input and --output are the same file\n"},
        {"--output out.csv --svg ./out.csv prices.csv", "qtv: --output and --svg are the same file\n"},
        {"--output new.csv --svg ../" + dir_.filename().string() + "/new.csv prices.csv",
         "qtv: --output and --svg are the same file\n"},
    };
    for (const auto& c : cases) {
        // Standard input from the input file, for "-".
        const result r = run(c.arguments, (dir_ / "prices.csv").string());
        EXPECT_EQ(r.status, 2) << c.arguments;
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.message) << c.arguments;
        EXPECT_EQ(read_file(dir_ / "prices.csv"), short_history) << c.arguments;
        EXPECT_EQ(read_file(dir_ / "out.csv"), "old\n") << c.arguments;
    }
    EXPECT_EQ(folder_listing(dir_),
              (std::vector<std::string>{"hard.csv", "link.csv", "out.csv", "prices.csv", "stderr.txt", "stdout.txt"}));
}

// A link's target is written and stays linked; a file keeps its mode and
// owner; a new file gets the usual mode.
TEST_F(Tool, LinksModesAndOwnersKept) {
    write_file(dir_ / "prices.csv", short_history);
    write_file(dir_ / "target.csv", "old\n");
    fs::create_symlink("target.csv", dir_ / "link.csv");
    fs::create_symlink("missing.csv", dir_ / "dangling.csv");
    ASSERT_EQ(run("--length 1 --output link.csv prices.csv").status, 0);
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.csv"));
    EXPECT_EQ(read_file(dir_ / "target.csv"), short_result);
    ASSERT_EQ(run("--length 1 --output dangling.csv prices.csv").status, 0);
    EXPECT_TRUE(fs::is_symlink(dir_ / "dangling.csv"));
    EXPECT_EQ(read_file(dir_ / "missing.csv"), short_result);

    struct stat status;
    for (const mode_t mode : {0600, 0640, 0444}) {
        write_file(dir_ / "kept.csv", "old\n");
        ASSERT_EQ(chmod((dir_ / "kept.csv").c_str(), mode), 0);
        const bool root = geteuid() == 0;
        if (root) ASSERT_EQ(chown((dir_ / "kept.csv").c_str(), 65534, 65534), 0);
        const result r = run("--length 1 --output kept.csv prices.csv");
        if (mode == 0444 && !root) {
            // As a plain write would be.
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "qtv: cannot write 'kept.csv': Permission denied\n");
            EXPECT_EQ(read_file(dir_ / "kept.csv"), "old\n");
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(dir_ / "kept.csv"), short_result);
        ASSERT_EQ(stat((dir_ / "kept.csv").c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, mode);
        if (root) EXPECT_EQ(status.st_uid, 65534u);
    }
    const mode_t mask = umask(0);
    umask(mask);
    ASSERT_EQ(run("--length 1 --output fresh.csv prices.csv").status, 0);
    ASSERT_EQ(stat((dir_ / "fresh.csv").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0666 & ~mask);
    EXPECT_FALSE(partial_files_in(dir_));
}

// The tool started in the test's folder, its pid known.
pid_t start(const fs::path& dir, const std::string& arguments) {
    const std::string command = "cd '" + dir.string() + "' && exec " QTV_TOOL_RUNNER "'" QTV_TOOL_PATH "' " + arguments + " 2>stderr.txt";
    const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return -1;
    return pid;
}

bool wait_for(const std::function<bool()>& condition) {
    for (int i = 0; i < 20000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// A signal that ends the tool while its new files exist removes them and
// leaves the old ones: here it is stopped opening a pipe that nobody reads,
// with the CSV's new file made, and on a large input while it writes both.
TEST_F(Tool, SignalsRemoveTheNewFiles) {
    write_file(dir_ / "prices.csv", short_history);
    write_file(dir_ / "out.csv", "old\n");
    ASSERT_EQ(mkfifo((dir_ / "pipe").c_str(), 0600), 0);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        const pid_t pid = start(dir_, "--output out.csv --svg pipe prices.csv");
        ASSERT_GT(pid, 0);
        std::string partial;
        ASSERT_TRUE(wait_for([&] {
            for (const std::string& file : folder_listing(dir_)) {
                if (file.rfind("out.csv.qtv-partial-", 0) == 0) partial = file;
            }
            return !partial.empty();
        })) << "no new file beside out.csv";
        ASSERT_EQ(kill(pid, signal_number), 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << signal_number;
        EXPECT_FALSE(fs::exists(dir_ / partial)) << signal_number;
        EXPECT_EQ(read_file(dir_ / "out.csv"), "old\n");
    }

    std::string large = "date,high,low\n";
    for (int i = 0; i < 2000000; ++i) large += std::to_string(i) + "," + std::to_string(100 + i % 17) + ".25,99.5\n";
    write_file(dir_ / "large.csv", large);
    write_file(dir_ / "chart.svg", "old\n");
    const pid_t pid = start(dir_, "--output out.csv --svg chart.svg large.csv");
    ASSERT_TRUE(wait_for([&] { return partial_files_in(dir_); })) << "no new files";
    ASSERT_EQ(kill(pid, SIGINT), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) || WEXITSTATUS(status) == 0);
    EXPECT_FALSE(partial_files_in(dir_));
    if (WIFSIGNALED(status)) {
        EXPECT_EQ(read_file(dir_ / "out.csv"), "old\n");
        EXPECT_EQ(read_file(dir_ / "chart.svg"), "old\n");
    }
}

// Nothing is replaced unless both outputs are complete.
TEST_F(Tool, BothOutputsOrNeither) {
    write_file(dir_ / "prices.csv", short_history);
    write_file(dir_ / "out.csv", "old\n");
    write_file(dir_ / "chart.svg", "old\n");
    const result chart_fails = run("--output out.csv --svg /dev/full prices.csv");
    EXPECT_EQ(chart_fails.status, 1);
    EXPECT_EQ(chart_fails.err, "qtv: cannot write '/dev/full': No space left on device\n");
    const result csv_fails = run("--output /dev/full --svg chart.svg prices.csv");
    EXPECT_EQ(csv_fails.status, 1);
    EXPECT_EQ(read_file(dir_ / "out.csv"), "old\n");
    EXPECT_EQ(read_file(dir_ / "chart.svg"), "old\n");
    EXPECT_FALSE(partial_files_in(dir_));
}

// Line ends as written, whichever form, a row's own kept.
TEST_F(Tool, EveryLineEndForm) {
    const struct {
        std::string input, output;
    } cases[] = {
        {"date,high,low\r1,10,9\r2,12,9.5\r", "date,high,low,qtv\r1,10,9,\r2,12,9.5,2\r"},
        {"date,high,low\n1,10,9\r\n2,12,9.5\r3,11,8", "date,high,low,qtv\n1,10,9,\r\n2,12,9.5,2\r3,11,8,-1.5\n"},
        {"date,high,\"low\"\r\n1,10,\"9\"\r\n2,12,9.5", "date,high,\"low\",qtv\r\n1,10,\"9\",\r\n2,12,9.5,2\r\n"},
    };
    for (const auto& c : cases) {
        write_file(dir_ / "prices.csv", c.input);
        const result r = run("--length 1 prices.csv");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.output);
    }
    // The sample with carriage returns only: every row, the same values.
    std::string sample = read_file(QTV_SAMPLE_DIR "/daily-252.csv");
    std::string expected = read_file(QTV_SAMPLE_DIR "/daily-252-qtv.csv");
    std::replace(sample.begin(), sample.end(), '\n', '\r');
    std::replace(expected.begin(), expected.end(), '\n', '\r');
    write_file(dir_ / "mac.csv", sample);
    const result mac = run("mac.csv");
    EXPECT_EQ(mac.status, 0) << mac.err;
    EXPECT_EQ(mac.out, expected);
}

// Decimal lengths only; a leading zero is a decimal digit.
TEST_F(Tool, LengthIsDecimal) {
    write_file(dir_ / "prices.csv", read_file(QTV_SAMPLE_DIR "/daily-252.csv"));
    const result ten = run("--length 10 prices.csv");
    const result leading_zero = run("--length 010 prices.csv");
    const result plus = run("--length +10 prices.csv");
    ASSERT_EQ(ten.status, 0);
    EXPECT_EQ(leading_zero.out, ten.out);
    EXPECT_EQ(plus.out, ten.out);
    EXPECT_EQ(run("--length -2147483648 prices.csv").status, 0);
}

// Prices too small for a float are the nearest float, zero with its sign;
// infinities are prices (an infinite movement, then an infinite average
// that decays into NaN at length 1: 0 x infinity, the processor's own NaN,
// which is negative on x86 and positive on Arm).
TEST_F(Tool, TinyAndInfinitePrices) {
    write_file(dir_ / "prices.csv", "date,high,low\n1,1e-50,-1e-50\n2,inf,1\n3,2,-Infinity\n4,2,1\n");
    const result r = run("--length 1 prices.csv");
    EXPECT_EQ(r.status, 0) << r.err;
    volatile double zero = 0.0, infinity = INFINITY;
    const std::string nan = std::signbit(zero * infinity) ? "-nan" : "nan";
    EXPECT_EQ(r.out, "date,high,low,qtv\n1,1e-50,-1e-50,\n2,inf,1,inf\n3,2,-Infinity," + nan + "\n4,2,1," + nan + "\n");
}

// The output of a run is not an input for another with the same column.
TEST_F(Tool, ColumnThereAlreadyIsRefused) {
    write_file(dir_ / "prices.csv", short_history);
    ASSERT_EQ(run("--length 1 --output once.csv prices.csv").status, 0);
    const result twice = run("--length 1 --output twice.csv once.csv");
    EXPECT_EQ(twice.status, 1);
    EXPECT_EQ(twice.err, "qtv: once.csv:1: a column 'qtv' is there already; --column names another\n");
    const result renamed = run("--length 1 --column again once.csv");
    EXPECT_EQ(renamed.status, 0) << renamed.err;
}

// Endless input: a line without end, or more lines than memory holds, ends
// with a message naming the input and how far it got.
TEST_F(Tool, EndlessInputEndsWithAMessage) {
    const result zeros = run("/dev/zero");
    EXPECT_EQ(zeros.status, 1);
    EXPECT_EQ(zeros.err, "qtv: /dev/zero:1: line longer than 1048576 bytes\n");
#if defined(QTV_SANITIZED)
    GTEST_SKIP() << "a sanitized tool does not start under a memory limit";
#endif
    const std::string command = "cd '" + dir_.string() + "' && (ulimit -v 400000; yes 1,2,3 | " QTV_TOOL_RUNNER "'" QTV_TOOL_PATH
                                "' >stdout.txt 2>stderr.txt)";
    const int status = std::system(command.c_str());
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string err = read_file(dir_ / "stderr.txt");
    EXPECT_EQ(err.rfind("qtv: <stdin>: out of memory after reading ", 0), 0u) << err;
    EXPECT_NE(err.find(" bytes, at line "), std::string::npos) << err;
}

// Control characters and bytes that are not UTF-8 in the file name or the
// dates: the chart is still well-formed XML, and messages show them
// escaped.
TEST_F(Tool, ChartAndMessagesWithStrayBytes) {
    const std::string stray = "a\x01\xff\x1b[31m.csv";
    std::string csv = "date,high,low\n";
    for (int i = 1; i <= 28; ++i) {
        csv += "2024-02-" + std::string(i < 10 ? "0" : "") + std::to_string(i) + " \x02\xfe\xef\xbf\xbf,1" +
               std::to_string(i % 7) + ",9\n";
    }
    write_file(dir_ / stray, csv);
    const result r = run("--svg chart.svg --output out.csv '" + stray + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string check = "xmllint --noout '" + (dir_ / "chart.svg").string() + "'";
    EXPECT_EQ(std::system(check.c_str()), 0) << "not well-formed XML";
    EXPECT_NE(read_file(dir_ / "chart.svg").find(">2024-02-01 \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd</text>"), std::string::npos);

    write_file(dir_ / stray, "date,high,low\n1,x,1\n");
    const result bad = run("'" + stray + "'");
    EXPECT_EQ(bad.err, "qtv: a\\x01\\xff\\x1b[31m.csv:2: column 'high' is not a number: 'x'\n");
}

}  // namespace
