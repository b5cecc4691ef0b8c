// The fuzzers' seed corpora and every input they have ever failed on
// (tests/fuzz/corpus, tests/fuzz/reader_corpus), checked the fuzzers' way in
// the ordinary suite.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#if defined(QTV_FUZZ_CORPUS)
#include "fuzz/fuzz_check.h"
#include "module_loader.h"
#endif
#if defined(QTV_READER_CORPUS)
#include "fuzz/reader_check.h"
#endif

namespace {

// check(data, size) for every file of the folder; how many there were.
std::size_t check_every_input(const char* folder, const std::function<std::string(const std::vector<std::uint8_t>&)>& check) {
    std::size_t inputs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream file(entry.path(), std::ios::binary);
        const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_EQ(check(data), "") << entry.path().filename();
        ++inputs;
    }
    return inputs;
}

#if defined(QTV_FUZZ_CORPUS)
TEST(FuzzCorpus, EveryInputChecksOut) {
    const QTV_function module = qtv_test::module_qtv();
    ASSERT_NE(module, nullptr) << qtv_test::module_path() << ": " << qtv_test::loader_error();
    EXPECT_GT(check_every_input(QTV_FUZZ_CORPUS, [&](const std::vector<std::uint8_t>& data) {
                  return qtv_fuzz::check(data.data(), data.size(), module);
              }),
              0u);
}
#endif

#if defined(QTV_READER_CORPUS)
TEST(ReaderFuzzCorpus, EveryInputChecksOut) {
    EXPECT_GT(check_every_input(QTV_READER_CORPUS, [](const std::vector<std::uint8_t>& data) {
                  return qtv_fuzz::check_reader(data.data(), data.size());
              }),
              0u);
}
#endif

}  // namespace
