// The fuzzer's seed corpus and every input it has ever failed on
// (tests/fuzz/corpus), checked the fuzzer's way in the ordinary suite.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "module_loader.h"

namespace {

TEST(FuzzCorpus, EveryInputChecksOut) {
    const QTV_function module = qtv_test::module_qtv();
    ASSERT_NE(module, nullptr) << qtv_test::module_path() << ": " << qtv_test::loader_error();
    std::size_t inputs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(QTV_FUZZ_CORPUS)) {
        std::ifstream file(entry.path(), std::ios::binary);
        const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_EQ(qtv_fuzz::check(data.data(), data.size(), module), "") << entry.path().filename();
        ++inputs;
    }
    EXPECT_GT(inputs, 0u);
}

}  // namespace
