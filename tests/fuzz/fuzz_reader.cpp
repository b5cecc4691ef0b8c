// libFuzzer entry for the tool's reader: every input must check out
// (reader_check.h); a difference stops the run with the input saved.
#include <cstdio>
#include <cstdlib>

#include "reader_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string failure = qtv_fuzz::check_reader(data, size);
    if (!failure.empty()) {
        std::fprintf(stderr, "qtv_fuzz_reader: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
