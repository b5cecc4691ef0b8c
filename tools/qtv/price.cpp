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

}  // namespace

price read_price(std::string_view cell) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!cell.empty() && blank(cell.front())) cell.remove_prefix(1);
    while (!cell.empty() && blank(cell.back())) cell.remove_suffix(1);
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    if (cell.empty() || same_word(cell, "nan") || same_word(cell, "null")) return {price::kind::missing, nan};

    const bool negative = cell.front() == '-';
    std::string_view unsigned_part = cell;
    if (cell.front() == '-' || cell.front() == '+') unsigned_part.remove_prefix(1);
    if (same_word(unsigned_part, "inf") || same_word(unsigned_part, "infinity")) {
        constexpr float infinity = std::numeric_limits<float>::infinity();
        return {price::kind::number, negative ? -infinity : infinity};
    }

    // The grammar, and the decimal exponent of the first significant digit
    // (whether a number that has no float is too large or too small).
    const char* const first = unsigned_part.data();
    const char* const last = first + unsigned_part.size();
    const char* p = first;
    long magnitude = 0;
    bool significant = false;
    std::size_t integer_digits = 0, fraction_digits = 0;
    for (; p != last && digit(*p); ++p, ++integer_digits) {
        if (significant) ++magnitude;
        else if (*p != '0') significant = true;
    }
    if (p != last && *p == '.') {
        for (++p; p != last && digit(*p); ++p, ++fraction_digits) {
            if (!significant) {
                --magnitude;
                if (*p != '0') significant = true;
            }
        }
    }
    if (integer_digits + fraction_digits == 0) return {price::kind::not_a_number, nan};
    long exponent = 0;
    if (p != last && (*p == 'e' || *p == 'E')) {
        ++p;
        bool exponent_negative = false;
        if (p != last && (*p == '+' || *p == '-')) exponent_negative = *p++ == '-';
        if (p == last || !digit(*p)) return {price::kind::not_a_number, nan};
        for (; p != last && digit(*p); ++p) {
            // Beyond this the number is out of every range anyway.
            if (exponent < 100000) exponent = exponent * 10 + (*p - '0');
        }
        if (exponent_negative) exponent = -exponent;
    }
    if (p != last) return {price::kind::not_a_number, nan};

    float value = 0.0f;
    const auto result = std::from_chars(first, last, value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        // from_chars reports both ends: a number that rounds to zero, or one
        // that rounds beyond the largest float.
        if (!significant || magnitude + exponent < 0) return {price::kind::number, negative ? -0.0f : 0.0f};
        return {price::kind::out_of_range, nan};
    }
    if (result.ec != std::errc() || result.ptr != last) return {price::kind::not_a_number, nan};
    return {price::kind::number, negative ? -value : value};
}

}  // namespace qtv_tool
