// Heap use of the built module, counted by replacing the C library's
// allocator in this executable: the module's malloc and free resolve to these.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cases.h"
#include "module_loader.h"
#include "qtv.h"

extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* __libc_calloc(std::size_t count, std::size_t size);
extern "C" void* __libc_realloc(void* pointer, std::size_t size);
extern "C" void __libc_free(void* pointer);

namespace {

// Only the thread inside a counted call is watched; everything else the test
// does allocates freely.
thread_local bool counting = false;
thread_local bool fail_next = false;
thread_local int allocations = 0;
thread_local int releases = 0;
thread_local std::size_t largest_request = 0;

}  // namespace

extern "C" void* malloc(std::size_t size) {
    if (counting) {
        ++allocations;
        largest_request = std::max(largest_request, size);
        if (fail_next) return nullptr;
    }
    return __libc_malloc(size);
}

extern "C" void* calloc(std::size_t count, std::size_t size) {
    if (counting) ++allocations;
    return __libc_calloc(count, size);
}

extern "C" void* realloc(void* pointer, std::size_t size) {
    if (counting) ++allocations;
    return __libc_realloc(pointer, size);
}

extern "C" void free(void* pointer) {
    if (counting && pointer != nullptr) ++releases;
    __libc_free(pointer);
}

namespace {

using namespace qtv_test;

struct heap_use {
    int allocations;
    int releases;
    std::size_t largest_request;
};

heap_use counted_call(QTV_function qtv, const test_case& c, std::vector<float>& output, bool fail) {
    const series prices = make_series(c.k, std::max(c.bar_count, 0) + slack);
    allocations = releases = 0;
    largest_request = 0;
    fail_next = fail;
    counting = true;
    qtv(prices.high.data(), prices.low.data(), c.length, c.bar_count, output.data());
    counting = false;
    fail_next = false;
    return {allocations, releases, largest_request};
}

class Allocations : public ::testing::TestWithParam<test_case> {};

// One block for the call's window, released before it returns, sized for
// the weights and the smoothed series; no block where nothing is windowed.
TEST_P(Allocations, OneBlockPerWindowedCallAndNoneOtherwise) {
    const QTV_function qtv = module_qtv();
    ASSERT_NE(qtv, nullptr) << loader_error();
    const test_case c = GetParam();
    std::vector<float> output = sentinel_filled(std::max(c.bar_count, 0) + slack);
    const heap_use use = counted_call(qtv, c, output, false);
    const bool windowed = c.bar_count >= 2 && c.length >= 1 && c.length < c.bar_count;
    EXPECT_EQ(use.allocations, windowed ? 1 : 0);
    EXPECT_EQ(use.releases, use.allocations);
    if (windowed) {
        EXPECT_LE(use.largest_request, sizeof(double) * (static_cast<std::size_t>(c.bar_count) + static_cast<std::size_t>(c.length)));
    }
}

INSTANTIATE_TEST_SUITE_P(All, Allocations, ::testing::ValuesIn(case_table()),
                         [](const ::testing::TestParamInfo<test_case>& info) { return case_name(info.param); });

class FailedAllocation : public ::testing::TestWithParam<test_case> {};

// Without its block the call writes nothing and frees nothing.
TEST_P(FailedAllocation, LeavesOutputUntouched) {
    const QTV_function qtv = module_qtv();
    ASSERT_NE(qtv, nullptr) << loader_error();
    const test_case c = GetParam();
    std::vector<float> output = sentinel_filled(c.bar_count + slack);
    const std::vector<float> before = output;
    const heap_use use = counted_call(qtv, c, output, true);
    EXPECT_EQ(use.releases, 0);
    std::string difference;
    EXPECT_TRUE(same_bits(before, output, &difference)) << difference;
}

INSTANTIATE_TEST_SUITE_P(All, FailedAllocation, ::testing::ValuesIn(window_cases()),
                         [](const ::testing::TestParamInfo<test_case>& info) { return case_name(info.param); });

}  // namespace
