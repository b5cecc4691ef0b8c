// The tool's reader, price parser and text escaping, in process: each
// dialect's records against the plain reference reader and against records
// written out in full, every price form against its float.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "csv.h"
#include "price.h"
#include "reference_reader.h"
#include "text.h"

namespace {

using qtv_tool::csv_reader;

// What a test expects of one record. line is where the record starts, and line_end is empty for a
// last row that has none.
struct record {
    std::vector<std::string> fields;
    std::string line_end;
    std::size_t line;
};

// Copies each record into strings of its own before the reader moves on, so the list outlives the
// reader. A csv_error passes through to the caller, which the test of malformed records relies on.
std::vector<record> read_all(std::string_view text, char delimiter) {
    std::vector<record> records;
    csv_reader reader(text, delimiter);
    while (reader.next()) {
        records.push_back({{reader.fields().begin(), reader.fields().end()}, std::string(reader.line_end()), reader.line()});
    }
    return records;
}

// name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct csv_case {
    const char* name;
    std::string text;
    std::vector<record> expected;
};

std::vector<csv_case> csv_cases() {
    return {
        {"line_feeds", "a,b\n1,2\n", {{{"a", "b"}, "\n", 1}, {{"1", "2"}, "\n", 2}}},
        {"crlf", "a,b\r\n1,2\r\n", {{{"a", "b"}, "\r\n", 1}, {{"1", "2"}, "\r\n", 2}}},
        {"lone_carriage_returns", "a,b\r1,2\r3,4", {{{"a", "b"}, "\r", 1}, {{"1", "2"}, "\r", 2}, {{"3", "4"}, "", 3}}},
        {"mixed_line_ends", "a\n1\r\n2\r3", {{{"a"}, "\n", 1}, {{"1"}, "\r\n", 2}, {{"2"}, "\r", 3}, {{"3"}, "", 4}}},
        // A carriage return before a CRLF ends the row: then a blank line.
        {"quoted_last_field_then_cr_crlf", "a,\"b\"\r\r\nc,d\r\n",
         {{{"a", "b"}, "\r", 1}, {{}, "\r\n", 2}, {{"c", "d"}, "\r\n", 3}}},
        {"unquoted_last_field_then_cr_crlf", "a,b\r\r\nc,d\r\n",
         {{{"a", "b"}, "\r", 1}, {{}, "\r\n", 2}, {{"c", "d"}, "\r\n", 3}}},
        {"line_breaks_inside_quotes", "\"a\nb\",\"c\r\nd\",\"e\rf\"\n2,3,4\n",
         {{{"a\nb", "c\r\nd", "e\rf"}, "\n", 1}, {{"2", "3", "4"}, "\n", 5}}},
        {"doubled_quotes_and_text_after_a_quote", "\"say \"\"hi\"\"\",\"a\"b,\"\"\n",
         {{{"say \"hi\"", "ab", ""}, "\n", 1}}},
        {"quote_inside_an_unquoted_field", "a\"b,c\n", {{{"a\"b", "c"}, "\n", 1}}},
        {"empty_fields_and_blank_lines", ",,\n\n\n", {{{"", "", ""}, "\n", 1}, {{}, "\n", 2}, {{}, "\n", 3}}},
        {"no_final_line_end", "a,b", {{{"a", "b"}, "", 1}}},
        {"nul_bytes", std::string("a\0b,c\n", 6), {{{std::string("a\0b", 3), "c"}, "\n", 1}}},
    };
}

// The instantiation's prefix makes this suite "All/Csv", apart from the plain TEST(Csv, ...) suite
// below. Without a prefix the two would share a name with different fixture classes, which
// GoogleTest rejects.
class Csv : public ::testing::TestWithParam<csv_case> {};

TEST_P(Csv, RecordsAsWrittenAndAsTheReferenceReads) {
    const csv_case& c = GetParam();
    const std::vector<record> records = read_all(c.text, ',');
    // Sizes are asserted, not just expected, because the loops below index both lists.
    ASSERT_EQ(records.size(), c.expected.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].fields, c.expected[i].fields) << "record " << i;
        EXPECT_EQ(records[i].line_end, c.expected[i].line_end) << "record " << i;
        EXPECT_EQ(records[i].line, c.expected[i].line) << "record " << i;
    }
    const qtv_test::reference_result reference = qtv_test::reference_read(c.text, ',');
    ASSERT_FALSE(reference.failed);
    ASSERT_EQ(reference.records.size(), records.size());
    for (std::size_t i = 0; i < records.size(); ++i) EXPECT_EQ(reference.records[i].fields, records[i].fields);
    // Skipping finds the same records.
    csv_reader skipping(c.text, ',');
    // skip() must track quotes as next() does: ending a record at a quoted break would shift every
    // later line number.
    for (std::size_t i = 0; i < records.size(); ++i) {
        ASSERT_TRUE(skipping.skip());
        EXPECT_EQ(skipping.line(), records[i].line);
        EXPECT_EQ(skipping.line_end(), records[i].line_end);
    }
    EXPECT_FALSE(skipping.skip());
    // This holds because no case's last record spans lines and a final line end opens no new line.
    // Quoted breaks do count: line_breaks_inside_quotes has two records but five lines.
    EXPECT_EQ(qtv_tool::count_lines(c.text), records.back().line);
}

INSTANTIATE_TEST_SUITE_P(All, Csv, ::testing::ValuesIn(csv_cases()),
                         [](const ::testing::TestParamInfo<csv_case>& info) { return std::string(info.param.name); });

TEST(Csv, MalformedRecordsNameTheirLine) {
    const auto failure = [](const std::string& text) -> std::pair<std::size_t, std::string> {
        try {
            read_all(text, ',');
        } catch (const qtv_tool::csv_error& e) {
            return {e.line, e.what()};
        }
        return {0, ""};
    };
    EXPECT_EQ(failure("a,b\n1,\"2\n3\n"), (std::pair<std::size_t, std::string>{2, "unterminated quoted field"}));
    const std::string long_line = "a\n" + std::string(qtv_tool::longest_record + 1, 'x') + "\n";
    EXPECT_EQ(failure(long_line), (std::pair<std::size_t, std::string>{2, "record longer than 1048576 bytes"}));
    // The quotes count towards the length: the content is exactly the limit, and the two quotes
    // take the record over it.
    const std::string long_quote = "a\n\"" + std::string(qtv_tool::longest_record, 'x') + "\"\n";
    EXPECT_EQ(failure(long_quote).first, 2u);
    // A record of exactly the limit passes although a line end follows, so the line end is not
    // counted.
    EXPECT_EQ(failure("a\n" + std::string(qtv_tool::longest_record, 'x') + "\n").first, 0u) << "the longest is fine";
}

TEST(Csv, DelimiterFromTheFirstLine) {
    // A lone carriage return ends the first line. The second has four commas against the first's
    // two semicolons, so reading on would tempt the detector to the wrong answer.
    EXPECT_EQ(qtv_tool::detect_delimiter("a;b;c\r1,2,3,4,5\r"), ';');
    EXPECT_EQ(qtv_tool::detect_delimiter("a\tb\n"), '\t');
    EXPECT_EQ(qtv_tool::detect_delimiter("\"a;b\",c\n"), ',');
    // With no delimiter in the line, the comma is the default.
    EXPECT_EQ(qtv_tool::detect_delimiter("date\n"), ',');
}

// Compares floats by pattern, since == holds 0.0f and -0.0f equal and would miss a lost sign.
std::uint32_t bits(float value) {
    std::uint32_t pattern;
    std::memcpy(&pattern, &value, sizeof pattern);
    return pattern;
}

TEST(Price, EveryFormAndItsFloat) {
    using kind = qtv_tool::price::kind;
    // Too small and too large are treated differently: 1e-50 is a number that rounds to zero,
    // while 1e999 is out_of_range, though a written "inf" is a number. 16777217 is 2^24 + 1,
    // halfway between the floats 16777216 and 16777218. 1e-45 is nearest to 2^-149, the smallest
    // positive float.
    const struct {
        const char* cell;
        kind what;
        float value;
    } cases[] = {
        {"12.5", kind::number, 12.5f},
        {" 12.5\t", kind::number, 12.5f},
        {"+4", kind::number, 4.0f},
        {"-0.25", kind::number, -0.25f},
        {".5", kind::number, 0.5f},
        {"5.", kind::number, 5.0f},
        {"007", kind::number, 7.0f},
        {"1E5", kind::number, 100000.0f},
        {"1e+5", kind::number, 100000.0f},
        {"2.5e-1", kind::number, 0.25f},
        {"0.1", kind::number, 0.1f},
        {"16777217", kind::number, 16777216.0f},  // a tie: to even
        {"3.4028235e38", kind::number, FLT_MAX},
        {"3.4028235677973366e38", kind::number, FLT_MAX},  // just below the midpoint to 2^128
        {"1e-45", kind::number, 0x1p-149f},
        {"1e-50", kind::number, 0.0f},
        {"-1e-50", kind::number, -0.0f},
        {"0.0000001e-999", kind::number, 0.0f},
        {"0e999999", kind::number, 0.0f},
        {"inf", kind::number, INFINITY},
        {"-Infinity", kind::number, -INFINITY},
        {"+INF", kind::number, INFINITY},
        {"3.4028236e38", kind::out_of_range, NAN},
        {"-3.4028236e38", kind::out_of_range, NAN},
        {"1e999", kind::out_of_range, NAN},
        {"340282366920938463463374607431768211456", kind::out_of_range, NAN},
        {"+-5", kind::not_a_number, NAN},
        {"-+5", kind::not_a_number, NAN},
        {"--5", kind::not_a_number, NAN},
        {"0x10", kind::not_a_number, NAN},
        {"1,5", kind::not_a_number, NAN},
        {"1.2.3", kind::not_a_number, NAN},
        {".", kind::not_a_number, NAN},
        {"1e", kind::not_a_number, NAN},
        {"5e-", kind::not_a_number, NAN},
        {"1 000", kind::not_a_number, NAN},
        {"n/a", kind::not_a_number, NAN},
        {"infinit", kind::not_a_number, NAN},
        {"-nan", kind::not_a_number, NAN},
        {"", kind::missing, NAN},
        {"  ", kind::missing, NAN},
        {"NaN", kind::missing, NAN},
        {"null", kind::missing, NAN},
        {"NULL", kind::missing, NAN},
    };
    for (const auto& c : cases) {
        const qtv_tool::price p = qtv_tool::read_price(c.cell);
        EXPECT_EQ(p.what, c.what) << "'" << c.cell << "'";
        if (c.what == kind::number) EXPECT_EQ(bits(p.value), bits(c.value)) << "'" << c.cell << "'";
        // A missing price must itself be NaN. For the other two failing kinds the value is not
        // checked, and the table's NAN only fills the column.
        if (c.what == kind::missing) EXPECT_TRUE(std::isnan(p.value)) << "'" << c.cell << "'";
    }
}

TEST(Text, MessagesShowEveryByte) {
    EXPECT_EQ(qtv_tool::shown("n/a"), "n/a");
    EXPECT_EQ(qtv_tool::shown("1\r"), "1\\r");
    EXPECT_EQ(qtv_tool::shown(std::string("a\0b", 3)), "a\\0b");
    // The backslash is doubled too, so a real one can be told from the start of an escape.
    EXPECT_EQ(qtv_tool::shown("\t\n\x1b\x7f\\"), "\\t\\n\\x1b\\x7f\\\\");
    EXPECT_EQ(qtv_tool::shown("H\xc3\xb6he \xe2\x82\xac"), "H\xc3\xb6he \xe2\x82\xac") << "UTF-8 kept";
    // \xc3 needs a continuation byte and "(" is none, so only the \xc3 is escaped. \xed\xa0\x80
    // would encode a surrogate, which UTF-8 forbids, so all three bytes are.
    EXPECT_EQ(qtv_tool::shown("\xff\xc3(\xed\xa0\x80"), "\\xff\\xc3(\\xed\\xa0\\x80") << "not UTF-8";
    // The dots come on top of the 40 bytes kept; text of exactly 40, as below, gets none.
    EXPECT_EQ(qtv_tool::shown(std::string(100, 'x'), 40), std::string(40, 'x') + "...");
    EXPECT_EQ(qtv_tool::shown(std::string(40, 'x'), 40), std::string(40, 'x'));
}

TEST(Text, XmlHoldsOnlyCharacters) {
    EXPECT_EQ(qtv_tool::xml_text("a<b>&\"'"), "a&lt;b&gt;&amp;&quot;&apos;");
    // XML 1.0 cannot hold \x01 even as a reference, \xff is not UTF-8, and \xef\xbf\xbe is the
    // noncharacter U+FFFE; each becomes one U+FFFD. The literal is split after \x01 because the
    // hex escape would otherwise take the b as a digit.
    EXPECT_EQ(qtv_tool::xml_text("a\x01" "b\xff" "c\xef\xbf\xbe"), "a\xef\xbf\xbd" "b\xef\xbf\xbd" "c\xef\xbf\xbd");
    EXPECT_EQ(qtv_tool::xml_text("2024-01-31 \xe2\x82\xac"), "2024-01-31 \xe2\x82\xac");
}

}  // namespace
