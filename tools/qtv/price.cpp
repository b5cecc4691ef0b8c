#include "price.h"

#include <charconv>
#include <cstddef>
#include <limits>
#include <system_error>

namespace qtv_tool {
namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

bool same_word(std::string_view text, std::string_view lower_word) {
    if (text.size() != lower_word.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
        if (c != lower_word[i]) return false;
    }
    return true;
}

// The decimal exponent of the first significant digit of a number in the
// grammar (below 0 for a number below 1, -1 for zero).  For a number that
// from_chars cannot hold, rounding to zero is the only way below 0, beyond
// the float range the only way above.
long decimal_exponent(const char* p, const char* last) {
    long magnitude = -1;
    bool significant = false;
    for (; p != last && digit(*p); ++p) {
        significant = significant || *p != '0';
        magnitude += significant;
    }
    if (p != last && *p == '.') {
        // No significant digit before the point: the first fraction digit
        // is at -1, the next at -2, ...
        if (!significant) magnitude = 0;
        for (++p; p != last && digit(*p); ++p) {
            if (!significant) {
                significant = *p != '0';
                --magnitude;
            }
        }
    }
    if (!significant) return -1;
    long exponent = 0;
    bool negative = false;
    if (p != last && (*p == 'e' || *p == 'E')) ++p;
    if (p != last && (*p == '+' || *p == '-')) negative = *p++ == '-';
    for (; p != last; ++p) {
        // Beyond this the number is out of every range anyway.
        if (exponent < 100000) exponent = exponent * 10 + (*p - '0');
    }
    return magnitude + (negative ? -exponent : exponent);
}

}  // namespace

price read_price(std::string_view cell) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!cell.empty() && blank(cell.front())) cell.remove_prefix(1);
    while (!cell.empty() && blank(cell.back())) cell.remove_suffix(1);
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    if (cell.empty()) return {price::kind::missing, nan};
    const bool negative = cell.front() == '-';
    std::string_view unsigned_part = cell;
    if (cell.front() == '-' || cell.front() == '+') unsigned_part.remove_prefix(1);
    // The words, for a cell that does not start with a digit or a point.
    if (!unsigned_part.empty() && !digit(unsigned_part.front()) && unsigned_part.front() != '.') {
        if (same_word(cell, "nan") || same_word(cell, "null")) return {price::kind::missing, nan};
        if (same_word(unsigned_part, "inf") || same_word(unsigned_part, "infinity")) {
            constexpr float infinity = std::numeric_limits<float>::infinity();
            return {price::kind::number, negative ? -infinity : infinity};
        }
        return {price::kind::not_a_number, nan};
    }

    // from_chars reads exactly the grammar from here on (the sign is
    // taken, so a second one is not a number; hexadecimal and the words are
    // not its general format), and must read the whole cell.
    const char* const first = unsigned_part.data();
    const char* const last = first + unsigned_part.size();
    float value = 0.0f;
    const auto result = std::from_chars(first, last, value, std::chars_format::general);
    if (result.ptr != last) return {price::kind::not_a_number, nan};
    if (result.ec == std::errc::result_out_of_range) {
        // from_chars reports both ends: a number that rounds to zero, or one
        // that rounds beyond the largest float.
        const bool tiny = decimal_exponent(first, last) < 0;
        return tiny ? price{price::kind::number, negative ? -0.0f : 0.0f} : price{price::kind::out_of_range, nan};
    }
    if (result.ec != std::errc()) return {price::kind::not_a_number, nan};
    return {price::kind::number, negative ? -value : value};
}

}  // namespace qtv_tool
