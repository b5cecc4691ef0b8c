/*
 * Checks the CSV reader and the price parser against independent models of both. One input becomes
 * a delimiter and a text; the reference parses the text in full first, then two readers walk it in
 * step, one splitting fields and one skipping, and each record is compared before the next is
 * read. Each field, and at the end the whole text, also goes through the price check. The first
 * disagreement ends the check and comes back as a message; an empty string means agreement.
 */
#include "reader_check.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string_view>
#include <vector>

#include "csv.h"
#include "price.h"
#include "tool/reference_reader.h"

namespace qtv_fuzz {
namespace {

// Folds ASCII letters only, whatever the locale; other bytes pass through unchanged.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Comparing patterns tells -0.0 from 0.0, which == would not.
std::uint32_t bits(float value) {
    std::uint32_t pattern;
    std::memcpy(&pattern, &value, sizeof pattern);
    return pattern;
}

// What a cell should read as, from the grammar as a regular expression and
// the C library's conversion.  Longer cells are left to the reader alone:
// the regular expression engine recurses once per character.
std::string check_price(std::string_view cell) {
    if (cell.size() > 200) return "";
    std::string_view trimmed = cell;
    while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\t')) trimmed.remove_prefix(1);
    while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t')) trimmed.remove_suffix(1);
    const std::string text(trimmed);
    using kind = qtv_tool::price::kind;
    const qtv_tool::price actual = qtv_tool::read_price(cell);
    // Stays in force when no branch below matches, as for "-nan" or "1e".
    kind expected_kind = kind::not_a_number;
    float expected = NAN;
    // regex_match needs the whole cell to fit: "5." and ".5" pass, "." does not. Hexadecimal such
    // as "0x10", which strtof would accept, is turned away here.
    static const std::regex decimal("[+-]?([0-9]+(\\.[0-9]*)?|\\.[0-9]+)([eE][+-]?[0-9]+)?");
    static const std::regex infinite("[+-]?(inf|infinity)");
    const std::string word = lower(text);
    if (text.empty() || word == "nan" || word == "null") {
        expected_kind = kind::missing;
    } else if (std::regex_match(word, infinite)) {
        expected_kind = kind::number;
        expected = word[0] == '-' ? -INFINITY : INFINITY;
    } else if (std::regex_match(text, decimal)) {
        // strtof sets errno on a range error but never clears it, so an old ERANGE would be
        // misread.
        errno = 0;
        expected = std::strtof(text.c_str(), nullptr);
        // ERANGE can also mean underflow, so the infinity test is needed: "1e39" is out of range,
        // while "1e-50" remains a number.
        expected_kind = errno == ERANGE && std::isinf(expected) ? kind::out_of_range : kind::number;
    }
    if (actual.what != expected_kind) {
        return "'" + std::string(cell) + "' read as kind " + std::to_string(static_cast<int>(actual.what)) + ", not " +
               std::to_string(static_cast<int>(expected_kind));
    }
    if (expected_kind == kind::number && bits(actual.value) != bits(expected)) {
        return "'" + std::string(cell) + "' read as a float other than the nearest";
    }
    return "";
}

}  // namespace

std::string check_reader(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return "";
    // The first byte, where it is one of the delimiters, else picked by it.
    const char delimiters[] = {',', ';', '\t'};
    const char first = static_cast<char>(data[0]);
    // For example 'a' is 97, and 97 % 3 = 1 picks ';'.
    const char delimiter = first == ',' || first == ';' || first == '\t' ? first : delimiters[data[0] % 3];
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const qtv_test::reference_result reference = qtv_test::reference_read(text, delimiter);

    qtv_tool::csv_reader reader(text, delimiter), skipping(text, delimiter);
    std::size_t count = 0;
    try {
        // count rises only after a record has passed every comparison, so in the handler below it
        // is the number of records matched before the throw.
        for (; reader.next(); ++count) {
            if (reference.failed && count >= reference.records.size()) return "read past an unterminated quote";
            if (count >= reference.records.size()) return "more records than the reference";
            const qtv_test::reference_record& r = reference.records[count];
            const std::vector<std::string> fields(reader.fields().begin(), reader.fields().end());
            if (fields != r.fields) return "record " + std::to_string(count) + ": other fields";
            if (reader.raw() != r.raw || reader.line_end() != r.line_end || reader.line() != r.line) {
                return "record " + std::to_string(count) + ": other raw text, line end or line";
            }
            // skip() must run first: it moves this reader onto the record that the other calls
            // describe.
            if (!skipping.skip() || skipping.raw() != r.raw || skipping.line_end() != r.line_end || skipping.line() != r.line) {
                return "record " + std::to_string(count) + ": skipping finds another record";
            }
            for (const std::string& field : fields) {
                const std::string difference = check_price(field);
                if (!difference.empty()) return difference;
            }
        }
    } catch (const qtv_tool::csv_error& e) {
        // The error is right only if the reference failed too, and after exactly as many records.
        if (!reference.failed || count != reference.records.size()) return std::string("the reader failed: ") + e.what();
        if (e.line != reference.failed_line || std::string(e.what()) != "unterminated quoted field") {
            return "an unterminated quote reported at line " + std::to_string(e.line) + ", not " +
                   std::to_string(reference.failed_line);
        }
        return check_price(text);
    }
    if (reference.failed) return "an unterminated quote went unreported";
    if (count != reference.records.size()) return "fewer records than the reference";
    // One skip was made per record, so this reader must be at the end as well.
    if (skipping.skip()) return "skipping finds a record more";
    // Only a lower bound, since a quoted field may span lines.
    if (qtv_tool::count_lines(text) < count) return "fewer lines counted than records";
    return check_price(text);
}

}  // namespace qtv_fuzz
