#include "grouping.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "many.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace qtv_python {

void* rows_memory(std::size_t bytes) {
    void* memory = nullptr;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::size_t huge_page = std::size_t{1} << 21;
    if (bytes >= 2 * huge_page) {
        const std::size_t rounded = (bytes + huge_page - 1) / huge_page * huge_page;
        if (posix_memalign(&memory, huge_page, rounded) != 0) throw std::bad_alloc();
        madvise(memory, rounded, MADV_HUGEPAGE);
        return memory;
    }
#endif
    memory = std::malloc(bytes > 0 ? bytes : 1);
    if (memory == nullptr) throw std::bad_alloc();
    return memory;
}

void release_rows(void* memory) noexcept { std::free(memory); }

namespace {

struct rows_release {
    void operator()(void* memory) const noexcept { release_rows(memory); }
};
template <class T>
std::unique_ptr<T[], rows_release> rows_array(std::size_t n) {
    return std::unique_ptr<T[], rows_release>(static_cast<T*>(rows_memory(n * sizeof(T))));
}

// Rows [begin(t), begin(t + 1)) are part t of `parts`: floor(n t / parts),
// as (n / parts) t + floor((n % parts) t / parts), which stays within 64
// bits (t <= parts, a count of threads, far below 2^32) and needs no
// 128-bit division, whose runtime routine would bring the compiler's
// whole runtime object, maths functions and all, into the extension.
struct row_parts {
    std::size_t n;
    std::int64_t parts;
    std::size_t begin(std::int64_t t) const {
        const auto p = static_cast<std::size_t>(parts);
        const auto k = static_cast<std::size_t>(t);
        return n / p * k + n % p * k / p;
    }
};

}  // namespace

namespace {

// Keys to codes: open addressing, multiplicative hashing, at most a quarter
// full (a probe that goes on is a branch mispredicted, and the table of a
// few thousand instruments stays in cache), each slot's key beside its
// code.
class key_table {
public:
    // The key's code, or where the key is new, `next` (which it then takes).
    std::int64_t code_of(std::int64_t key, std::int64_t next) {
        std::uint64_t at = place(key);
        if (slots_[at].code < 0) {
            if (4 * (size_ + 1) > static_cast<std::int64_t>(slots_.size())) {
                grow();
                at = place(key);
            }
            slots_[at] = slot{key, next};
            ++size_;
        }
        return slots_[at].code;
    }

private:
    struct slot {
        std::int64_t key;
        std::int64_t code;
    };
    std::uint64_t place(std::int64_t key) const {
        std::uint64_t at = (static_cast<std::uint64_t>(key) * 0x9E3779B97F4A7C15ull) >> shift_;
        while (slots_[at].code >= 0 && slots_[at].key != key) at = (at + 1) & mask_;
        return at;
    }
    void grow() {
        std::vector<slot> old(slots_.size() * 2, slot{0, -1});
        old.swap(slots_);
        --shift_;
        mask_ = slots_.size() - 1;
        for (const slot& moved : old) {
            if (moved.code >= 0) slots_[place(moved.key)] = moved;
        }
    }
    std::vector<slot> slots_ = std::vector<slot>(1024, slot{0, -1});
    int shift_ = 64 - 10;
    std::uint64_t mask_ = 1023;
    std::int64_t size_ = 0;
};

}  // namespace

std::int64_t factorize(const std::int64_t* keys, const std::uint8_t* missing, std::int64_t count,
                       std::int64_t* codes, std::int64_t threads, std::vector<std::int64_t>* first_rows) {
    if (first_rows != nullptr) first_rows->clear();
    if (count == 0) return 0;
    // The missing rows' code, given where the first of them stands; their
    // keys take no part in the range or the table.
    std::int64_t missing_code = -1;
    std::int64_t groups = 0;
    // A new code, for keys first seen at row i.
    const auto open_group = [&](std::int64_t i) {
        if (first_rows != nullptr) first_rows->push_back(i);
        return groups++;
    };
    const auto is_missing = [&](std::int64_t i) { return missing != nullptr && missing[i] != 0; };
    const auto take_missing = [&](std::int64_t i) {
        if (missing_code < 0) missing_code = open_group(i);
        codes[i] = missing_code;
    };
    std::int64_t first = 0;
    while (first < count && is_missing(first)) take_missing(first++);
    if (first == count) return groups;
    // Keys of a small range (codes, bar numbers): a table over the range.
    // The range only grows: the look stops where it is too wide (hashes
    // at once).
    const auto too_wide = [count](std::uint64_t range) {
        return range >= (std::uint64_t{1} << 24) || range > 8 * static_cast<std::uint64_t>(count);
    };
    std::int64_t smallest = keys[first], largest = keys[first];
    bool wide = false;
    constexpr std::int64_t block = 4096;  // rows looked at between checks
    for (std::int64_t start = first + 1; start < count && !wide; start += block) {
        const std::int64_t end = std::min(count, start + block);
        if (missing == nullptr) {
            for (std::int64_t i = start; i < end; ++i) {
                smallest = std::min(smallest, keys[i]);
                largest = std::max(largest, keys[i]);
            }
        } else {
            for (std::int64_t i = start; i < end; ++i) {
                if (missing[i] != 0) continue;
                smallest = std::min(smallest, keys[i]);
                largest = std::max(largest, keys[i]);
            }
        }
        wide = too_wide(static_cast<std::uint64_t>(largest) - static_cast<std::uint64_t>(smallest));
    }
    if (!wide) {
        const auto range = static_cast<std::uint64_t>(largest) - static_cast<std::uint64_t>(smallest);
        std::vector<std::int64_t> table(range + 1, -1);
        for (std::int64_t i = first; i < count; ++i) {
            if (is_missing(i)) {
                take_missing(i);
                continue;
            }
            std::int64_t& code = table[static_cast<std::uint64_t>(keys[i]) - static_cast<std::uint64_t>(smallest)];
            if (code < 0) code = open_group(i);
            codes[i] = code;
        }
        return groups;
    }
    // Others (hashes, times): a table of keys.  On several threads each
    // part of the rows is coded by a table of its own, the parts' keys
    // then given their codes part by part, each part's in the order they
    // first appear in it: the order they first appear in all the rows.
    threads = std::max<std::int64_t>(1, std::min<std::int64_t>(threads, (count - first) / 4096));
    if (threads == 1) {
        key_table table;
        for (std::int64_t i = first; i < count; ++i) {
            if (is_missing(i)) {
                take_missing(i);
            } else {
                const std::int64_t code = table.code_of(keys[i], groups);
                if (code == groups) open_group(i);
                codes[i] = code;
            }
        }
        return groups;
    }
    const row_parts parts{static_cast<std::size_t>(count - first), threads};
    // Each part's keys in the order they first appear and the rows where
    // they do, a missing key as the part's code part_missing.
    std::vector<std::vector<std::int64_t>> part_keys(static_cast<std::size_t>(threads)),
        part_rows(static_cast<std::size_t>(threads));
    std::vector<std::int64_t> part_missing(static_cast<std::size_t>(threads), -1);
    on_threads(threads, [&](std::int64_t t) {
        key_table table;
        std::vector<std::int64_t>& seen = part_keys[static_cast<std::size_t>(t)];
        std::vector<std::int64_t>& rows = part_rows[static_cast<std::size_t>(t)];
        std::int64_t& missing_here = part_missing[static_cast<std::size_t>(t)];
        const std::int64_t begin = first + static_cast<std::int64_t>(parts.begin(t));
        const std::int64_t end = first + static_cast<std::int64_t>(parts.begin(t + 1));
        for (std::int64_t i = begin; i < end; ++i) {
            const auto next = static_cast<std::int64_t>(seen.size());
            std::int64_t code;
            if (is_missing(i)) {
                if (missing_here < 0) {
                    missing_here = next;
                    seen.push_back(0);
                    rows.push_back(i);
                }
                code = missing_here;
            } else {
                code = table.code_of(keys[i], next);
                if (code == next) {
                    seen.push_back(keys[i]);
                    rows.push_back(i);
                }
            }
            codes[i] = code;
        }
    });
    std::vector<std::vector<std::int64_t>> to_code(static_cast<std::size_t>(threads));
    key_table table;
    for (std::int64_t t = 0; t < threads; ++t) {
        const std::vector<std::int64_t>& seen = part_keys[static_cast<std::size_t>(t)];
        const std::vector<std::int64_t>& rows = part_rows[static_cast<std::size_t>(t)];
        std::vector<std::int64_t>& codes_of = to_code[static_cast<std::size_t>(t)];
        codes_of.resize(seen.size());
        for (std::size_t j = 0; j < seen.size(); ++j) {
            if (static_cast<std::int64_t>(j) == part_missing[static_cast<std::size_t>(t)]) {
                if (missing_code < 0) missing_code = open_group(rows[j]);
                codes_of[j] = missing_code;
            } else {
                const std::int64_t code = table.code_of(seen[j], groups);
                if (code == groups) open_group(rows[j]);
                codes_of[j] = code;
            }
        }
    }
    on_threads(threads, [&](std::int64_t t) {
        const std::int64_t* codes_of = to_code[static_cast<std::size_t>(t)].data();
        const std::int64_t begin = first + static_cast<std::int64_t>(parts.begin(t));
        const std::int64_t end = first + static_cast<std::int64_t>(parts.begin(t + 1));
        for (std::int64_t i = begin; i < end; ++i) codes[i] = codes_of[codes[i]];
    });
    return groups;
}

namespace {

// A string of a column: its bytes, how many; missing, or not to be read
// (a view or offsets outside the buffers), which equals no string.
struct string_ref {
    enum class state : std::uint8_t { present, missing, invalid };
    const std::uint8_t* bytes;
    std::int64_t size;
    state kind;
    bool operator==(const string_ref& other) const {
        if (kind != other.kind || kind == state::invalid) return false;
        return kind == state::missing ||
               (size == other.size && (size == 0 || std::memcmp(bytes, other.bytes, static_cast<std::size_t>(size)) == 0));
    }
};

constexpr string_ref missing_string{nullptr, 0, string_ref::state::missing};
constexpr string_ref invalid_string{nullptr, 0, string_ref::state::invalid};

bool is_missing(const string_chunk& chunk, std::int64_t at) {
    return chunk.validity != nullptr && ((chunk.validity[at >> 3] >> (at & 7)) & 1) == 0;
}

// The string of a row of the chunk (its own numbering), its bounds checked.
string_ref string_at(const string_chunk& chunk, std::int64_t row) {
    const std::int64_t at = chunk.offset + row;
    if (is_missing(chunk, at)) return missing_string;
    switch (chunk.kind) {
        case string_chunk::layout::views: {
            const std::uint8_t* view = static_cast<const std::uint8_t*>(chunk.index) + 16 * at;
            std::int32_t size, buffer, start;
            std::memcpy(&size, view, 4);
            if (size < 0) return invalid_string;
            if (size <= 12) return {view + 4, size, string_ref::state::present};
            std::memcpy(&buffer, view + 8, 4);
            std::memcpy(&start, view + 12, 4);
            if (buffer < 0 || buffer >= chunk.data_count || start < 0 ||
                std::int64_t{start} + size > chunk.data_sizes[buffer]) {
                return invalid_string;
            }
            return {chunk.data[buffer] + start, size, string_ref::state::present};
        }
        case string_chunk::layout::offsets32: {
            std::int32_t ends[2];
            std::memcpy(ends, static_cast<const std::int32_t*>(chunk.index) + at, sizeof ends);
            if (ends[0] < chunk.first || ends[0] > ends[1] || ends[1] > chunk.last) return invalid_string;
            return {chunk.data[0] + ends[0], ends[1] - ends[0], string_ref::state::present};
        }
        default: {
            std::int64_t ends[2];
            std::memcpy(ends, static_cast<const std::int64_t*>(chunk.index) + at, sizeof ends);
            if (ends[0] < chunk.first || ends[0] > ends[1] || ends[1] > chunk.last) return invalid_string;
            return {chunk.data[0] + ends[0], ends[1] - ends[0], string_ref::state::present};
        }
    }
}

// A view of at most 12 bytes, its bytes after the string's cleared (the
// format leaves them to the writer): two of the same string are then the
// same 16 bytes, read as two words in either byte order.
struct short_view {
    std::uint64_t words[2];
};
short_view short_view_at(const std::uint8_t* view, std::int32_t size) {
    // The bytes kept, by size: the length's 4 and the string's.
    static const auto masks = [] {
        std::array<short_view, 13> table{};
        for (int kept = 0; kept <= 12; ++kept) {
            std::uint8_t bytes[16] = {};
            std::fill(bytes, bytes + 4 + kept, std::uint8_t{0xFF});
            std::memcpy(table[static_cast<std::size_t>(kept)].words, bytes, 16);
        }
        return table;
    }();
    short_view kept;
    std::memcpy(kept.words, view, 16);
    kept.words[0] &= masks[static_cast<std::size_t>(size)].words[0];
    kept.words[1] &= masks[static_cast<std::size_t>(size)].words[1];
    return kept;
}

// The first row's string of a code, as the rows are compared with it.
struct first_string {
    string_ref string;
    short_view view;  // where a view of at most 12 bytes
};

}  // namespace

bool same_as_first(const std::vector<string_chunk>& chunks, const std::int64_t* codes, const std::int64_t* first_rows,
                   std::int64_t groups, std::int64_t threads) {
    // Where each chunk's rows begin among all.
    std::vector<std::int64_t> starts(chunks.size() + 1, 0);
    for (std::size_t c = 0; c < chunks.size(); ++c) starts[c + 1] = starts[c] + chunks[c].rows;
    const std::int64_t count = starts.back();
    if (count == 0) return true;
    const auto chunk_of = [&](std::int64_t row) {
        return static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), row) - starts.begin() - 1);
    };
    std::vector<first_string> firsts(static_cast<std::size_t>(groups));
    for (std::int64_t g = 0; g < groups; ++g) {
        const std::size_t c = chunk_of(first_rows[g]);
        first_string& first = firsts[static_cast<std::size_t>(g)];
        first.string = string_at(chunks[c], first_rows[g] - starts[c]);
        first.view = short_view{{0, 0}};
        if (chunks[c].kind == string_chunk::layout::views && first.string.kind == string_ref::state::present &&
            first.string.size <= 12) {
            first.view = short_view_at(first.string.bytes - 4, static_cast<std::int32_t>(first.string.size));
        }
    }
    threads = std::max<std::int64_t>(1, std::min<std::int64_t>(threads, count));
    const row_parts parts{static_cast<std::size_t>(count), threads};
    // Rows from..to - 1 of a chunk (its own numbering) against their codes'
    // first strings.
    const auto same_rows = [&](const string_chunk& chunk, std::int64_t from, std::int64_t to, const std::int64_t* code) {
        for (std::int64_t row = from; row < to; ++row) {
            if (static_cast<std::uint64_t>(code[row]) >= static_cast<std::uint64_t>(groups)) return false;
        }
        if (chunk.kind != string_chunk::layout::views) {
            for (std::int64_t row = from; row < to; ++row) {
                if (!(string_at(chunk, row) == firsts[static_cast<std::size_t>(code[row])].string)) return false;
            }
            return true;
        }
        const auto* views = static_cast<const std::uint8_t*>(chunk.index) + 16 * chunk.offset;
        for (std::int64_t row = from; row < to; ++row) {
            const first_string& first = firsts[static_cast<std::size_t>(code[row])];
            if (is_missing(chunk, chunk.offset + row)) {
                if (first.string.kind != string_ref::state::missing) return false;
                continue;
            }
            if (first.string.kind != string_ref::state::present) return false;
            std::int32_t size;
            std::memcpy(&size, views + 16 * row, 4);
            if (size >= 0 && size <= 12) {
                // (A longer first string has another length in its words.)
                if (first.string.size > 12) return false;
                const short_view view = short_view_at(views + 16 * row, size);
                if (view.words[0] != first.view.words[0] || view.words[1] != first.view.words[1]) return false;
            } else if (!(string_at(chunk, row) == first.string)) {
                return false;
            }
        }
        return true;
    };
    std::vector<char> same(static_cast<std::size_t>(threads), 1);
    on_threads(threads, [&](std::int64_t t) {
        auto row = static_cast<std::int64_t>(parts.begin(t));
        const auto end = static_cast<std::int64_t>(parts.begin(t + 1));
        for (std::size_t c = row < end ? chunk_of(row) : 0; row < end; ++c) {
            const std::int64_t stop = std::min(end, starts[c + 1]);
            if (!same_rows(chunks[c], row - starts[c], stop - starts[c], codes + starts[c])) {
                same[static_cast<std::size_t>(t)] = 0;
                return;
            }
            row = stop;
        }
    });
    return std::all_of(same.begin(), same.end(), [](char part) { return part != 0; });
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

// A row's sort value beside the row, so that a radix pass scatters one
// stream per digit, not two.
struct keyed_row {
    std::uint64_t value;
    std::int64_t row;
};

inline std::uint64_t sort_word(const keyed_row& element) { return element.value; }
inline std::uint64_t sort_word(std::uint64_t element) { return element; }

// The bits in which values differ.
inline int bits_of(std::uint64_t differ) { return differ == 0 ? 0 : 64 - __builtin_clzll(differ); }


// Stable LSD radix passes over elements (a keyed_row, or one word holding
// the row in its low_bit bits and the value above), over the `bits` bits of
// the value from low_bit on, split into equal digits of at most 11 bits;
// each pass reads the elements in order and scatters them, so that no pass
// reads a key at random.  Each part of the rows is counted and scattered by
// a thread of its own: a digit's elements go out part by part, each part's
// in its order, so that the passes are stable on any number of threads.
// Returns where the sorted elements are (elements or spare).
template <class T>
T* radix_by(T* elements, T* spare, std::size_t n, int low_bit, int bits, std::int64_t threads) {
    constexpr int most_bits = 11;
    if (bits == 0) return elements;
    const int passes = (bits + most_bits - 1) / most_bits;
    const int digit_bits = (bits + passes - 1) / passes;
    const std::size_t digits = std::size_t{1} << digit_bits;
    const std::uint64_t mask = digits - 1;
    const row_parts parts{n, threads};
    std::vector<std::size_t> at(static_cast<std::size_t>(threads) * digits);
    for (int p = 0; p < passes; ++p) {
        const int shift = low_bit + p * digit_bits;
        on_threads(threads, [&](std::int64_t t) {
            std::size_t* count = at.data() + static_cast<std::size_t>(t) * digits;
            std::fill(count, count + digits, std::size_t{0});
            for (std::size_t i = parts.begin(t), end = parts.begin(t + 1); i < end; ++i) {
                ++count[(sort_word(elements[i]) >> shift) & mask];
            }
        });
        std::size_t sum = 0;
        for (std::size_t d = 0; d < digits; ++d) {
            for (std::int64_t t = 0; t < threads; ++t) {
                std::size_t& here = at[static_cast<std::size_t>(t) * digits + d];
                const std::size_t counted = here;
                here = sum;
                sum += counted;
            }
        }
        on_threads(threads, [&](std::int64_t t) {
            std::size_t* place = at.data() + static_cast<std::size_t>(t) * digits;
            for (std::size_t i = parts.begin(t), end = parts.begin(t + 1); i < end; ++i) {
                spare[place[(sort_word(elements[i]) >> shift) & mask]++] = elements[i];
            }
        });
        std::swap(elements, spare);
    }
    return elements;
}

// The permutation from the sorted elements (row_of(i) the row of the i-th)
// and the offsets of each code's rows in it (code_of(i) its code, never
// decreasing): offsets[c] the first place of a code c or more, offsets[groups]
// all the rows.  The permutation may be the elements' own memory: what a
// part reads of the part before is read before anything is written.
template <class Row, class Code>
void permutation_and_offsets(std::size_t n, std::int64_t groups, std::int64_t threads, const Row& row_of,
                             const Code& code_of, std::int64_t* permutation, std::int64_t* offsets) {
    const row_parts parts{n, threads};
    std::vector<std::int64_t> before(static_cast<std::size_t>(threads), -1);
    for (std::int64_t t = 1; t < threads; ++t) before[static_cast<std::size_t>(t)] = code_of(parts.begin(t) - 1);
    const std::int64_t last = code_of(n - 1);
    on_threads(threads, [&](std::int64_t t) {
        std::int64_t previous = before[static_cast<std::size_t>(t)];
        for (std::size_t i = parts.begin(t), end = parts.begin(t + 1); i < end; ++i) {
            const std::int64_t code = code_of(i);
            for (std::int64_t c = previous + 1; c <= code; ++c) offsets[c] = static_cast<std::int64_t>(i);
            previous = code;
            permutation[i] = row_of(i);
        }
    });
    for (std::int64_t c = last + 1; c <= groups; ++c) offsets[c] = static_cast<std::int64_t>(n);
}

}  // namespace

void sort_rows(const std::int64_t* codes, std::int64_t groups, const std::int64_t* const* keys, int key_count,
               std::int64_t count, std::int64_t* permutation, std::int64_t* offsets, std::int64_t threads) {
    const auto n = static_cast<std::size_t>(count);
    if (n == 0) {
        std::fill(offsets, offsets + groups + 1, std::int64_t{0});
        return;
    }
    threads = std::max<std::int64_t>(1, std::min<std::int64_t>(threads, count));
    const row_parts parts{n, threads};
    // Each key (the code first, most significant) as offsets from its
    // smallest value, and the bits they need: the codes' range is known.
    std::vector<const std::int64_t*> columns = {codes};
    for (int k = 0; k < key_count; ++k) columns.push_back(keys[k]);
    std::vector<std::int64_t> smallest(columns.size(), 0), largest(columns.size(), std::max<std::int64_t>(0, groups - 1));
    {
        std::vector<std::int64_t> low(static_cast<std::size_t>(threads) * columns.size()),
            high(static_cast<std::size_t>(threads) * columns.size());
        on_threads(threads, [&](std::int64_t t) {
            const std::size_t begin = parts.begin(t), end = parts.begin(t + 1);
            for (std::size_t k = 1; k < columns.size(); ++k) {
                std::int64_t lo = std::numeric_limits<std::int64_t>::max(), hi = std::numeric_limits<std::int64_t>::min();
                for (std::size_t i = begin; i < end; ++i) {
                    lo = std::min(lo, columns[k][i]);
                    hi = std::max(hi, columns[k][i]);
                }
                low[static_cast<std::size_t>(t) * columns.size() + k] = lo;
                high[static_cast<std::size_t>(t) * columns.size() + k] = hi;
            }
        });
        for (std::size_t k = 1; k < columns.size(); ++k) {
            smallest[k] = std::numeric_limits<std::int64_t>::max();
            largest[k] = std::numeric_limits<std::int64_t>::min();
            for (std::int64_t t = 0; t < threads; ++t) {
                // (A part of no rows holds the extremes the other way round.)
                smallest[k] = std::min(smallest[k], low[static_cast<std::size_t>(t) * columns.size() + k]);
                largest[k] = std::max(largest[k], high[static_cast<std::size_t>(t) * columns.size() + k]);
            }
        }
    }
    std::vector<int> bits(columns.size());
    int total = 0;
    for (std::size_t k = 0; k < columns.size(); ++k) {
        const auto range = static_cast<std::uint64_t>(largest[k]) - static_cast<std::uint64_t>(smallest[k]);
        bits[k] = bits_of(range);
        total += bits[k];
    }
    const auto offset = [&](std::size_t k, std::size_t row) {
        return static_cast<std::uint64_t>(columns[k][row]) - static_cast<std::uint64_t>(smallest[k]);
    };
    const int row_bits = n > 1 ? 64 - __builtin_clzll(static_cast<std::uint64_t>(n - 1)) : 0;
    if (total + row_bits <= 64) {
        // Every key and the row in one word (the usual case: a code, a bar
        // number or a time of a day's range).
        // The permutation's own memory serves as the second buffer: one
        // block of fresh pages fewer to fault in.
        auto words = rows_array<std::uint64_t>(n);
        auto* spare = reinterpret_cast<std::uint64_t*>(permutation);
        on_threads(threads, [&](std::int64_t t) {
            for (std::size_t i = parts.begin(t), end = parts.begin(t + 1); i < end; ++i) {
                std::uint64_t value = 0;
                for (std::size_t k = 0; k < columns.size(); ++k) {
                    // (A key of 64 bits is the only one: value is 0,
                    // and a shift by 64 would be undefined.)
                    if (bits[k] > 0) value = bits[k] == 64 ? offset(k, i) : (value << bits[k]) | offset(k, i);
                }
                words[i] = (value << row_bits) | i;
            }
        });
        const std::uint64_t* sorted = radix_by(words.get(), spare, n, row_bits, total, threads);
        const std::uint64_t row_mask = row_bits == 0 ? 0 : (~std::uint64_t{0} >> (64 - row_bits));
        const int code_shift = row_bits + total - bits[0];
        permutation_and_offsets(
            n, groups, threads, [&](std::size_t i) { return static_cast<std::int64_t>(sorted[i] & row_mask); },
            [&](std::size_t i) { return bits[0] > 0 ? static_cast<std::int64_t>(sorted[i] >> code_shift) : 0; },
            permutation, offsets);
        return;
    }
    // Not zeroed: every pair is written before it is read.
    auto first = rows_array<keyed_row>(n), second = rows_array<keyed_row>(n);
    keyed_row* sorted = first.get();
    if (total <= 64) {
        // All keys in one value, read in row order: the fewest passes and
        // no key read at random.
        std::vector<std::uint64_t> differ(static_cast<std::size_t>(threads), 0);
        on_threads(threads, [&](std::int64_t t) {
            std::uint64_t bits_set = 0;
            for (std::size_t i = parts.begin(t), end = parts.begin(t + 1); i < end; ++i) {
                std::uint64_t value = 0;
                for (std::size_t k = 0; k < columns.size(); ++k) {
                    // (A key of 64 bits is the only one: value is 0,
                    // and a shift by 64 would be undefined.)
                    if (bits[k] > 0) value = bits[k] == 64 ? offset(k, i) : (value << bits[k]) | offset(k, i);
                }
                sorted[i] = {value, static_cast<std::int64_t>(i)};
                bits_set |= value;
            }
            differ[static_cast<std::size_t>(t)] = bits_set;
        });
        std::uint64_t all = 0;
        for (const std::uint64_t part : differ) all |= part;
        sorted = radix_by(sorted, second.get(), n, 0, bits_of(all), threads);
    } else {
        // Least significant first: the last key, ..., the first, then the
        // code, each taken in the rows' present order.
        for (std::size_t i = 0; i < n; ++i) sorted[i].row = static_cast<std::int64_t>(i);
        keyed_row* spare = second.get();
        for (std::size_t k = columns.size(); k-- > 0;) {
            std::uint64_t differ = 0;
            for (std::size_t i = 0; i < n; ++i) {
                sorted[i].value = offset(k, static_cast<std::size_t>(sorted[i].row));
                differ |= sorted[i].value;
            }
            keyed_row* result = radix_by(sorted, spare, n, 0, bits_of(differ), threads);
            spare = result == sorted ? spare : sorted;
            sorted = result;
        }
    }
    // The code is the value's top bits, or after a pass a key its value.
    const int code_shift = total <= 64 ? total - bits[0] : 0;
    permutation_and_offsets(
        n, groups, threads, [&](std::size_t i) { return sorted[i].row; },
        [&](std::size_t i) { return bits[0] > 0 ? static_cast<std::int64_t>(sorted[i].value >> code_shift) : 0; },
        permutation, offsets);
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
