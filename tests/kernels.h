// Every window kernel this build has, by name, for the tests, the fuzzer
// and the benchmarks.
#ifndef QTV_TESTS_KERNELS_H
#define QTV_TESTS_KERNELS_H

#include <vector>

#include "indicator.h"

namespace qtv_test {

struct named_kernel {
    const char* name;
    qtv::window_kernel kernel;
    bool (*supported)();  // whether this CPU runs it
};

inline bool always_supported() { return true; }

inline std::vector<named_kernel> kernels() {
    return {
        {"portable", qtv::portable_kernel, always_supported},
#if defined(QTV_X86)
        {"sse2", qtv::sse2_kernel, always_supported},
        {"avx2", qtv::avx2_kernel, qtv::cpu_supports_avx2},
#endif
    };
}

}  // namespace qtv_test

#endif  // QTV_TESTS_KERNELS_H
