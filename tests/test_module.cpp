// The built module as a host sees it: loaded by path at run time, QTV
// resolved by name, called through that pointer.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "cases.h"
#include "module_loader.h"
#include "qtv.h"
#include "reference/reference.h"

namespace {

using namespace qtv_test;

class ModuleCases : public ::testing::TestWithParam<test_case> {};

TEST_P(ModuleCases, MatchesReferenceBitForBit) {
    const QTV_function qtv = module_qtv();
    ASSERT_NE(qtv, nullptr) << module_path() << ": " << loader_error();
    const test_case c = GetParam();
    std::string difference;
    EXPECT_TRUE(same_bits(run(qtv::reference, c), run(qtv, c), &difference)) << difference;
}

INSTANTIATE_TEST_SUITE_P(All, ModuleCases, ::testing::ValuesIn(case_table()),
                         [](const ::testing::TestParamInfo<test_case>& info) { return case_name(info.param); });

// Loading and unloading needs no call; with a call in between, the next
// load starts afresh all the same.
TEST(Module, LoadsAndUnloadsWithAndWithoutCalls) {
    const test_case c{kind::zigzag, 14, 300};
    const std::vector<float> expected = run(qtv::reference, c);
    for (int round = 0; round < 100; ++round) {
        const module_handle module = load_module();
        ASSERT_NE(module, nullptr) << module_path() << ": " << loader_error();
        if (round % 2 == 1) {
            std::string difference;
            ASSERT_TRUE(same_bits(expected, run(as_qtv(find_symbol(module, "QTV")), c), &difference)) << difference;
        }
        ASSERT_TRUE(unload_module(module)) << loader_error();
    }
}

#if defined(_WIN32)
TEST(Module, OrdinalOneIsQtv) {
    const loaded_module module;
    ASSERT_NE(module.handle(), nullptr) << loader_error();
    const auto by_ordinal = reinterpret_cast<void*>(GetProcAddress(module.handle(), MAKEINTRESOURCEA(1)));
    EXPECT_NE(by_ordinal, nullptr);
    EXPECT_EQ(by_ordinal, find_symbol(module.handle(), "QTV"));
    EXPECT_EQ(GetProcAddress(module.handle(), MAKEINTRESOURCEA(2)), nullptr);
}
#endif

#if defined(_WIN32) && defined(__i386__)
// Calls function(high, low, length, bar_count, output) with the stack
// pointer `misalignment` bytes below a 16-byte boundary at the call, as a
// host built for 4-byte stack alignment may.
extern "C" void qtv_call_misaligned(QTV_function function, const float* high, const float* low,
                                    std::int32_t length, std::int32_t bar_count, float* output,
                                    std::int32_t misalignment);
__asm__(
    ".text\n"
    ".globl _qtv_call_misaligned\n"
    "_qtv_call_misaligned:\n"
    "    pushl %ebp\n"
    "    movl %esp, %ebp\n"
    "    andl $-16, %esp\n"
    "    subl 32(%ebp), %esp\n"
    "    subl $12, %esp\n"  /* with five pushes: misalignment at the call */
    "    pushl 28(%ebp)\n"
    "    pushl 24(%ebp)\n"
    "    pushl 20(%ebp)\n"
    "    pushl 16(%ebp)\n"
    "    pushl 12(%ebp)\n"
    "    call *8(%ebp)\n"
    "    movl %ebp, %esp\n"
    "    popl %ebp\n"
    "    ret\n");

TEST(Module, AnyFourByteAlignedStackGivesTheSameResult) {
    const QTV_function qtv = module_qtv();
    ASSERT_NE(qtv, nullptr);
    // Large enough for the AVX2 kernel where the CPU has it, whose spills
    // need 32-byte alignment.
    for (const test_case& c : {test_case{kind::zigzag, 14, 5000}, test_case{kind::random_walk, 3, 40}}) {
        const std::vector<float> expected = run(qtv::reference, c);
        const series prices = make_series(c.k, c.bar_count + slack);
        for (const std::int32_t misalignment : {0, 4, 8, 12}) {
            std::vector<float> actual = sentinel_filled(c.bar_count + slack);
            qtv_call_misaligned(qtv, prices.high.data(), prices.low.data(), c.length, c.bar_count, actual.data(),
                                misalignment);
            std::string difference;
            EXPECT_TRUE(same_bits(expected, actual, &difference)) << "misaligned by " << misalignment << ": " << difference;
        }
    }
}
#endif

// Many threads at once on the same prices, each with its own output, give
// what one thread gives.
TEST(Module, ConcurrentCallsOnSharedPricesMatchOneThread) {
    const QTV_function qtv = module_qtv();
    ASSERT_NE(qtv, nullptr);
    const test_case cases[] = {{kind::zigzag, 14, 5000}, {kind::random_walk, 100, 3000},
                               {kind::with_infinity, 3, 4000}, {kind::wild, 0, 2000}};
    for (const test_case& c : cases) {
        const series prices = make_series(c.k, c.bar_count);
        std::vector<float> expected = sentinel_filled(c.bar_count);
        qtv::reference(prices.high.data(), prices.low.data(), c.length, c.bar_count, expected.data());

        const unsigned thread_count = std::max(8u, 2 * std::thread::hardware_concurrency());
        std::vector<std::vector<float>> outputs(thread_count);
        std::vector<std::thread> threads;
        for (unsigned t = 0; t < thread_count; ++t) {
            threads.emplace_back([&, t] {
                for (int round = 0; round < 20; ++round) {
                    outputs[t] = sentinel_filled(c.bar_count);
                    qtv(prices.high.data(), prices.low.data(), c.length, c.bar_count, outputs[t].data());
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
        for (unsigned t = 0; t < thread_count; ++t) {
            std::string difference;
            ASSERT_TRUE(same_bits(expected, outputs[t], &difference)) << case_name(c) << " thread " << t << ": " << difference;
        }
    }
}

}  // namespace
