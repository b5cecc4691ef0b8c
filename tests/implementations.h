// The implementations this build has, from the library's own list, for the
// tests, the fuzzer and the benchmarks.
#ifndef QTV_TESTS_IMPLEMENTATIONS_H
#define QTV_TESTS_IMPLEMENTATIONS_H

#include <vector>

#include "dispatch/dispatch.h"
#include "kernels/kernels.h"

namespace qtv_test {

// Whether this CPU runs it.
inline bool runs_here(const qtv::implementation& i) { return i.supported == nullptr || i.supported(); }

inline std::vector<qtv::implementation> implementations() {
    const auto list = qtv::implementations();
    return {list.begin(), list.end()};
}

}  // namespace qtv_test

#endif  // QTV_TESTS_IMPLEMENTATIONS_H
