// The implementations this build has, and which one a call takes: the one
// list the dispatcher, the tests, the fuzzer and the benchmarks all read.
#ifndef QTV_DISPATCH_H
#define QTV_DISPATCH_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "kernels/kernels.h"

namespace qtv {

// Which kernels exist is decided by the build (cmake/QtvFlags.cmake,
// QTV_ARCH), for the sources and the code alike.  A build that defines
// none would size the list for kernels it does not have: refused here, not
// left to a guess.
#if defined(QTV_ARCH_X86) && defined(QTV_X86_AVX512)
constexpr std::size_t implementation_count = 4;  // avx512, avx2, sse2, portable
#elif defined(QTV_ARCH_X86)
constexpr std::size_t implementation_count = 3;  // avx2, sse2, portable
#elif defined(QTV_ARCH_AARCH64)
constexpr std::size_t implementation_count = 2;  // neon, portable
#elif defined(QTV_ARCH_GENERIC)
constexpr std::size_t implementation_count = 2;  // generic, portable
#else
#error "no architecture defined: QTV_ARCH_X86, QTV_ARCH_AARCH64 or QTV_ARCH_GENERIC (QTV_ARCH in cmake/QtvFlags.cmake)"
#endif

// Every implementation this build has, fastest first; the last is the
// portable one, which needs nothing and always fits.
std::array<implementation, implementation_count> implementations();

// The first implementation, in list order, that the CPU runs, for a call
// with this much window work (output bars x taps).  Below
// tuning::avx2_work_threshold only those that need no question to the CPU
// are considered, and the CPU is not asked.
implementation choose_implementation(const implementation* list, std::size_t count, std::int64_t work);

}  // namespace qtv

#endif  // QTV_DISPATCH_H
