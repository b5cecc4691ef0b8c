// Every array placed flush against inaccessible pages, so that a read or a
// write one element outside bar_count faults, across counts and lengths
// that end inside, at and past the kernels' vector tiles and chunks.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cases.h"
#include "driver/compute.h"
#include "implementations.h"
#include "module_loader.h"
#include "reference/reference.h"

namespace {

using namespace qtv_test;

// count floats with an inaccessible page right before and right after the
// pages that hold them, the array touching one of the two.
class guarded_floats {
public:
    // The array touches a guard on the chosen side only. The other side has slack unless the
    // floats fill whole pages, so both settings of flush_with_end are needed to catch overruns and
    // underruns.
    guarded_floats(std::size_t count, bool flush_with_end) {
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t bytes = count * sizeof(float);
        // Rounded up to whole pages and at least one, so a count of 0 still gets a valid mapping.
        // Flush with the end, its data() is then the guard page itself and any access faults.
        const std::size_t data_pages = std::max<std::size_t>(1, (bytes + page - 1) / page);
        size_ = (data_pages + 2) * page;
        void* mapped = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // Throwing here leaves nothing to unmap: the mapping failed, and the destructor does not
        // run for an object whose constructor threw.
        if (mapped == MAP_FAILED) throw std::bad_alloc();
        base_ = static_cast<char*>(mapped);
        mprotect(base_, page, PROT_NONE);
        mprotect(base_ + (data_pages + 1) * page, page, PROT_NONE);
        // With 4096-byte pages, 1025 floats take 4100 bytes and two data pages. Flush with the
        // end, the array starts at offset 3 * 4096 - 4100 = 8188 and ends exactly where the last
        // guard begins.
        data_ = reinterpret_cast<float*>(flush_with_end ? base_ + (data_pages + 1) * page - bytes : base_ + page);
    }
    // Releases guards and data together; copying is deleted because two owners would unmap the
    // same range.
    ~guarded_floats() { munmap(base_, size_); }
    guarded_floats(const guarded_floats&) = delete;
    guarded_floats& operator=(const guarded_floats&) = delete;

    float* data() const { return data_; }

private:
    char* base_;
    std::size_t size_;
    float* data_;
};

void copy_into(float* destination, const std::vector<float>& values) {
    // An empty vector may return a null data(), which memcpy must not be given even for zero
    // bytes.
    if (!values.empty()) std::memcpy(destination, values.data(), values.size() * sizeof(float));
}

// Compares bytes, not values, so 0.0 and -0.0 differ while NaNs with equal bits match.
bool same_bits(const float* actual, const std::vector<float>& expected) {
    return expected.empty() || std::memcmp(actual, expected.data(), expected.size() * sizeof(float)) == 0;
}

// The module, the dispatcher, and the whole call with each implementation
// this CPU runs.
struct path {
    std::string name;
    QTV_function function;                  // when set
    // Points into the caller's vector of implementations, which must outlive the path and not be
    // resized.
    const qtv::implementation* forced;      // otherwise
    void operator()(const float* high, const float* low, std::int32_t length, std::int32_t bar_count,
                    float* output) const {
        if (function != nullptr) function(high, low, length, bar_count, output);
        else qtv::compute_with(*forced, high, low, length, bar_count, output);
    }
};

std::vector<path> paths(const std::vector<qtv::implementation>& available) {
    // The module stays first, since the test checks list.front() for a failed load before calling
    // anything.
    std::vector<path> list = {{"module", module_qtv(), nullptr}, {"compute", qtv::compute, nullptr}};
    for (const qtv::implementation& i : available) {
        if (runs_here(i)) list.push_back({i.name, nullptr, &i});
    }
    return list;
}

std::vector<std::int32_t> bar_counts() {
    std::vector<std::int32_t> counts;
    for (std::int32_t n = 0; n <= 72; ++n) counts.push_back(n);
    // With 4096-byte pages, 1024 floats fill one page exactly and touch both guards, while 1025
    // spill into a second.
    for (const std::int32_t n : {255, 256, 257, 1023, 1024, 1025, 4095, 4096, 4097, 4124, 8193, 12303, 16411}) counts.push_back(n);
    return counts;
}

TEST(GuardPages, NoAccessOutsideTheArrays) {
    const std::vector<qtv::implementation> available = implementations();
    const auto list = paths(available);
    ASSERT_NE(list.front().function, nullptr) << loader_error();
    std::size_t calls = 0;
    for (const std::int32_t bar_count : bar_counts()) {
        const series prices = make_series(kind::random_walk, bar_count);
        // bar_count - 1 is the longest length that still gives an output. Small counts also meet
        // lengths too long for any output, and -1 when bar_count is 0.
        for (const std::int32_t length : {1, 2, 3, 7, 14, 29, bar_count - 1, 0}) {
            // Bars the reference leaves alone keep their sentinels, so a stray write inside the
            // array is caught too.
            std::vector<float> expected = sentinel_filled(bar_count);
            qtv::reference(prices.high.data(), prices.low.data(), length, bar_count, expected.data());
            for (const bool flush_with_end : {true, false}) {
                const guarded_floats high(static_cast<std::size_t>(bar_count), flush_with_end);
                // Low sits at the opposite end from high and output; the second pass swaps them,
                // so each array meets both guards.
                const guarded_floats low(static_cast<std::size_t>(bar_count), !flush_with_end);
                const guarded_floats output(static_cast<std::size_t>(bar_count), flush_with_end);
                copy_into(high.data(), prices.high);
                copy_into(low.data(), prices.low);
                for (const path& i : list) {
                    // Refilled for each path, so that one path's results cannot pass for the next
                    // one's.
                    copy_into(output.data(), sentinel_filled(bar_count));
                    i(high.data(), low.data(), length, bar_count, output.data());
                    ++calls;
                    ASSERT_TRUE(same_bits(output.data(), expected)) << i.name << " length " << length << " bars " << bar_count;
                }
            }
        }
    }
    RecordProperty("calls", static_cast<int>(calls));
}

// Output over the high prices, flush against the guard: the bar-by-bar path.
TEST(GuardPages, SharedStorageStaysInside) {
    const QTV_function qtv = module_qtv();
    ASSERT_NE(qtv, nullptr);
    for (const std::int32_t bar_count : {2, 3, 17, 64, 65}) {
        const series prices = make_series(kind::zigzag, bar_count);
        for (const std::int32_t length : {1, 3, bar_count - 1}) {
            std::vector<float> expected = prices.high;
            // The reference also runs in place: later bars read high prices already overwritten by
            // outputs, so separate arrays could give other values.
            qtv::reference(expected.data(), prices.low.data(), length, bar_count, expected.data());
            for (const bool flush_with_end : {true, false}) {
                const guarded_floats shared(static_cast<std::size_t>(bar_count), flush_with_end);
                const guarded_floats low(static_cast<std::size_t>(bar_count), flush_with_end);
                copy_into(shared.data(), prices.high);
                copy_into(low.data(), prices.low);
                qtv(shared.data(), low.data(), length, bar_count, shared.data());
                ASSERT_TRUE(same_bits(shared.data(), expected));
            }
        }
    }
}

}  // namespace
