// Choosing the window kernel for a call.  Nothing is remembered between
// calls: the CPU is asked again each time it matters.
#include "indicator.h"

#if defined(QTV_X86) && defined(__GNUC__)
#include <cpuid.h>
#elif defined(QTV_X86) && defined(_MSC_VER)
#include <intrin.h>
#include <immintrin.h>
#endif

namespace qtv {

#if defined(QTV_X86)
namespace {

struct cpuid_registers {
    unsigned int eax, ebx, ecx, edx;
};

cpuid_registers cpuid(unsigned int leaf, unsigned int subleaf) {
    cpuid_registers r{0, 0, 0, 0};
#if defined(__GNUC__)
    __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
#else
    int values[4];
    __cpuidex(values, static_cast<int>(leaf), static_cast<int>(subleaf));
    r = {static_cast<unsigned int>(values[0]), static_cast<unsigned int>(values[1]),
         static_cast<unsigned int>(values[2]), static_cast<unsigned int>(values[3])};
#endif
    return r;
}

// The operating system's saved-state mask (XCR0), readable once OSXSAVE is set.
unsigned long long xcr0() {
#if defined(__GNUC__)
    unsigned int low, high;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (static_cast<unsigned long long>(high) << 32) | low;
#else
    return _xgetbv(0);
#endif
}

}  // namespace

bool cpu_supports_avx2() {
    if (cpuid(0, 0).eax < 7) return false;
    const cpuid_registers features = cpuid(1, 0);
    const bool osxsave = (features.ecx & (1u << 27)) != 0;
    const bool avx = (features.ecx & (1u << 28)) != 0;
    if (!osxsave || !avx) return false;
    // The operating system must save the SSE and AVX register halves.
    if ((xcr0() & 0x6) != 0x6) return false;
    return (cpuid(7, 0).ebx & (1u << 5)) != 0;
}

window_kernel select_window_kernel(std::int64_t work) {
    // Asking the CPU costs about a microsecond under a hypervisor, which
    // traps cpuid; below this much work (output bars x taps, a few
    // microseconds with SSE2) the baseline kernel is as quick.
    constexpr std::int64_t worth_asking = std::int64_t{1} << 15;
    if (work >= worth_asking && cpu_supports_avx2()) return avx2_kernel;
    return sse2_kernel;
}

#else

window_kernel select_window_kernel(std::int64_t) { return portable_kernel; }

#endif

}  // namespace qtv
