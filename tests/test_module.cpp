// The built module as a host sees it: loaded by path at run time, QTV
// resolved by name, called through that pointer.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "qtv.h"
#include "reference.h"
#include "series.h"

#ifndef QTV_MODULE_PATH
#error "QTV_MODULE_PATH must name the built module"
#endif

namespace {

using namespace qtv_test;

class loaded_module {
public:
    loaded_module() : handle_(dlopen(QTV_MODULE_PATH, RTLD_NOW | RTLD_LOCAL)) {}
    ~loaded_module() {
        if (handle_ != nullptr) dlclose(handle_);
    }
    loaded_module(const loaded_module&) = delete;
    loaded_module& operator=(const loaded_module&) = delete;

    void* handle() const { return handle_; }
    QTV_function qtv() const {
        void* symbol = handle_ != nullptr ? dlsym(handle_, "QTV") : nullptr;
        QTV_function function = nullptr;
        static_assert(sizeof function == sizeof symbol, "function and object pointers differ in size");
        std::memcpy(&function, &symbol, sizeof function);
        return function;
    }

private:
    void* handle_;
};

// The module's QTV, resolved once for the parameterised cases below.
QTV_function module_qtv() {
    static const loaded_module module;
    return module.qtv();
}

class ModuleCases : public ::testing::TestWithParam<test_case> {};

TEST_P(ModuleCases, MatchesReferenceBitForBit) {
    const QTV_function qtv = module_qtv();
    ASSERT_NE(qtv, nullptr) << dlerror();
    const test_case c = GetParam();
    std::string difference;
    EXPECT_TRUE(same_bits(run(qtv::reference, c), run(qtv, c), &difference)) << difference;
}

INSTANTIATE_TEST_SUITE_P(All, ModuleCases, ::testing::ValuesIn(case_table()),
                         [](const ::testing::TestParamInfo<test_case>& info) { return case_name(info.param); });

TEST(Module, LoadsAndUnloadsWithoutACall) {
    for (int round = 0; round < 100; ++round) {
        void* handle = dlopen(QTV_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        ASSERT_EQ(dlclose(handle), 0) << dlerror();
    }
}

TEST(Module, ExportsQtvAndNothingElseByName) {
    const loaded_module module;
    ASSERT_NE(module.handle(), nullptr) << dlerror();
    EXPECT_NE(module.qtv(), nullptr);
    for (const char* internal : {"_ZN3qtv7computeEPKfS1_iiPf", "_ZN3qtv6narrowEd", "qtv_dll_entry"}) {
        EXPECT_EQ(dlsym(module.handle(), internal), nullptr) << internal << " is visible";
    }
}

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
