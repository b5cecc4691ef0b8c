#include "grouping.h"

#include <algorithm>
#include <vector>

namespace qtv_python {

std::int64_t factorize(const std::int64_t* keys, const std::uint8_t* missing, std::int64_t count,
                       std::int64_t* codes) {
    if (count == 0) return 0;
    // The missing rows' code, given where the first of them stands; their
    // keys take no part in the range or the table.
    std::int64_t missing_code = -1;
    std::int64_t groups = 0;
    const auto is_missing = [&](std::int64_t i) { return missing != nullptr && missing[i] != 0; };
    const auto take_missing = [&](std::int64_t i) {
        if (missing_code < 0) missing_code = groups++;
        codes[i] = missing_code;
    };
    std::int64_t first = 0;
    while (first < count && is_missing(first)) take_missing(first++);
    if (first == count) return groups;
    std::int64_t smallest = keys[first], largest = keys[first];
    for (std::int64_t i = first + 1; i < count; ++i) {
        if (is_missing(i)) continue;
        smallest = std::min(smallest, keys[i]);
        largest = std::max(largest, keys[i]);
    }
    // Keys of a small range (codes, bar numbers): a table over the range.
    const auto range = static_cast<std::uint64_t>(largest) - static_cast<std::uint64_t>(smallest);
    if (range < (std::uint64_t{1} << 24) && range <= 8 * static_cast<std::uint64_t>(count)) {
        std::vector<std::int64_t> table(range + 1, -1);
        for (std::int64_t i = first; i < count; ++i) {
            if (is_missing(i)) {
                take_missing(i);
                continue;
            }
            std::int64_t& code = table[static_cast<std::uint64_t>(keys[i]) - static_cast<std::uint64_t>(smallest)];
            if (code < 0) code = groups++;
            codes[i] = code;
        }
        return groups;
    }
    // Others (hashes, times): open addressing, multiplicative hashing, at
    // most half full.
    std::vector<std::int64_t> slot_keys(1024), slot_codes(1024, -1);
    int shift = 64 - 10;
    const auto place = [&](std::int64_t key) {
        std::uint64_t at = (static_cast<std::uint64_t>(key) * 0x9E3779B97F4A7C15ull) >> shift;
        const std::uint64_t mask = slot_codes.size() - 1;
        while (slot_codes[at] >= 0 && slot_keys[at] != key) at = (at + 1) & mask;
        return at;
    };
    for (std::int64_t i = first; i < count; ++i) {
        if (is_missing(i)) {
            take_missing(i);
            continue;
        }
        std::uint64_t at = place(keys[i]);
        if (slot_codes[at] < 0) {
            if (2 * (groups + 1) > static_cast<std::int64_t>(slot_codes.size())) {
                std::vector<std::int64_t> old_keys, old_codes;
                old_keys.swap(slot_keys);
                old_codes.swap(slot_codes);
                slot_keys.assign(old_keys.size() * 2, 0);
                slot_codes.assign(old_codes.size() * 2, -1);
                --shift;
                for (std::size_t k = 0; k < old_codes.size(); ++k) {
                    if (old_codes[k] < 0) continue;
                    const std::uint64_t to = place(old_keys[k]);
                    slot_keys[to] = old_keys[k];
                    slot_codes[to] = old_codes[k];
                }
                at = place(keys[i]);
            }
            slot_keys[at] = keys[i];
            slot_codes[at] = groups++;
        }
        codes[i] = slot_codes[at];
    }
    return groups;
}

void group_rows(const std::int64_t* codes, std::int64_t count, std::int64_t groups, std::int64_t* permutation,
                std::int64_t* offsets) {
    std::fill(offsets, offsets + groups + 1, std::int64_t{0});
    for (std::int64_t i = 0; i < count; ++i) ++offsets[codes[i] + 1];
    for (std::int64_t c = 0; c < groups; ++c) offsets[c + 1] += offsets[c];
    std::vector<std::int64_t> at(offsets, offsets + groups);
    for (std::int64_t i = 0; i < count; ++i) permutation[at[static_cast<std::size_t>(codes[i])]++] = i;
}

namespace {

// Stable LSD radix passes over (value, row) pairs, 11 bits a pass, only
// over the bits in which the values differ: each pass reads the pairs in
// order and scatters them, so that no pass reads a key at random.
void radix_by(std::vector<std::uint64_t>& values, std::vector<std::int64_t>& rows, std::vector<std::uint64_t>& spare_values,
              std::vector<std::int64_t>& spare_rows) {
    constexpr int digit_bits = 11;
    constexpr std::size_t digits = std::size_t{1} << digit_bits;
    std::uint64_t differ = 0;
    for (const std::uint64_t v : values) differ |= v;
    std::vector<std::size_t> at(digits + 1);
    for (int shift = 0; shift < 64 && (differ >> shift) != 0; shift += digit_bits) {
        std::fill(at.begin(), at.end(), std::size_t{0});
        for (const std::uint64_t v : values) ++at[((v >> shift) & (digits - 1)) + 1];
        for (std::size_t d = 0; d < digits; ++d) at[d + 1] += at[d];
        for (std::size_t i = 0; i < values.size(); ++i) {
            const std::size_t to = at[(values[i] >> shift) & (digits - 1)]++;
            spare_values[to] = values[i];
            spare_rows[to] = rows[i];
        }
        values.swap(spare_values);
        rows.swap(spare_rows);
    }
}

}  // namespace

void sort_rows(const std::int64_t* codes, const std::int64_t* const* keys, int key_count, std::int64_t count,
               std::int64_t* permutation) {
    const auto n = static_cast<std::size_t>(count);
    std::vector<std::int64_t> rows(n), spare_rows(n);
    std::vector<std::uint64_t> values(n), spare_values(n);
    for (std::size_t i = 0; i < n; ++i) rows[i] = static_cast<std::int64_t>(i);
    if (n == 0) return;
    // Each key (the code first, most significant) as offsets from its
    // smallest value, and the bits they need.
    std::vector<const std::int64_t*> columns = {codes};
    for (int k = 0; k < key_count; ++k) columns.push_back(keys[k]);
    std::vector<std::int64_t> smallest(columns.size());
    std::vector<int> bits(columns.size());
    int total = 0;
    for (std::size_t k = 0; k < columns.size(); ++k) {
        std::int64_t low = columns[k][0], high = columns[k][0];
        for (std::size_t i = 1; i < n; ++i) {
            low = std::min(low, columns[k][i]);
            high = std::max(high, columns[k][i]);
        }
        smallest[k] = low;
        const auto range = static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low);
        bits[k] = range == 0 ? 0 : 64 - __builtin_clzll(range);
        total += bits[k];
    }
    const auto offset = [&](std::size_t k, std::size_t row) {
        return static_cast<std::uint64_t>(columns[k][row]) - static_cast<std::uint64_t>(smallest[k]);
    };
    if (total <= 64) {
        // All keys in one value, read in row order: the fewest passes and
        // no key read at random.
        for (std::size_t i = 0; i < n; ++i) {
            std::uint64_t value = 0;
            for (std::size_t k = 0; k < columns.size(); ++k) {
                if (bits[k] > 0) value = (value << bits[k]) | offset(k, i);
            }
            values[i] = value;
        }
        radix_by(values, rows, spare_values, spare_rows);
    } else {
        // Least significant first: the last key, ..., the first, then the
        // code, each taken in the rows' present order.
        for (std::size_t k = columns.size(); k-- > 0;) {
            for (std::size_t i = 0; i < n; ++i) values[i] = offset(k, static_cast<std::size_t>(rows[i]));
            radix_by(values, rows, spare_values, spare_rows);
        }
    }
    std::copy(rows.begin(), rows.end(), permutation);
}

row_order order_of(const std::int64_t* codes, const std::int64_t* keys, std::int64_t count) {
    bool grouped = true, keyed = true;
    for (std::int64_t i = 1; i < count && (grouped || keyed); ++i) {
        if (codes[i] < codes[i - 1] || (codes[i] == codes[i - 1] && keys[i] < keys[i - 1])) grouped = false;
        if (keys[i] < keys[i - 1]) keyed = false;
    }
    if (grouped) return row_order::grouped_in_order;
    return keyed ? row_order::in_key_order : row_order::unordered;
}

}  // namespace qtv_python
