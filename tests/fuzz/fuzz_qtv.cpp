// libFuzzer entry: every input must check out (fuzz_check.h); a difference
// stops the run with the input saved.
#include <cstdio>
#include <cstdlib>

#include "fuzz_check.h"
#include "module_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const QTV_function module = qtv_test::module_qtv();
    if (module == nullptr) {
        std::fprintf(stderr, "cannot load %s\n", qtv_test::module_path().c_str());
        std::abort();
    }
    const std::string failure = qtv_fuzz::check(data, size, module);
    if (!failure.empty()) {
        std::fprintf(stderr, "qtv_fuzz: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
