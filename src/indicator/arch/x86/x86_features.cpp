// What the x86 CPU and its operating system support, asked at run time.
// Built for the baseline, like the dispatcher that asks.
#include "arch/x86/x86_functions.h"

#if defined(__GNUC__)
#include <cpuid.h>
#elif defined(_MSC_VER)
#include <intrin.h>
#include <immintrin.h>
#endif

namespace qtv {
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

// Each question to the CPU traps to the hypervisor on a virtual machine
// (about 4 us each here), so no more are asked than the answer needs.  A
// CPU that has OSXSAVE has XSAVE, whose state leaf is 0xD: leaf 7 exists
// and needs no look at the highest leaf first.

bool cpu_supports_avx2() {
    const cpuid_registers features = cpuid(1, 0);
    const bool osxsave = (features.ecx & (1u << 27)) != 0;
    const bool avx = (features.ecx & (1u << 28)) != 0;
    if (!osxsave || !avx) return false;
    // The operating system must save the SSE and AVX register halves.
    if ((xcr0() & 0x6) != 0x6) return false;
    return (cpuid(7, 0).ebx & (1u << 5)) != 0;
}

bool cpu_supports_avx512() {
    // The operating system's state first: where it does not save the opmask
    // registers and the upper halves of zmm0-15 and zmm16-31 (XCR0 bits 5,
    // 6 and 7, besides SSE and AVX), as on every CPU without AVX-512, one
    // question to the CPU has answered, and the AVX2 one follows.
    const cpuid_registers features = cpuid(1, 0);
    const bool osxsave = (features.ecx & (1u << 27)) != 0;
    const bool avx = (features.ecx & (1u << 28)) != 0;
    if (!osxsave || !avx || (xcr0() & 0xE6) != 0xE6) return false;
    // AVX2 (bit 5), AVX512F (16), AVX512DQ (17) and AVX512VL (31).
    constexpr unsigned int wanted = (1u << 5) | (1u << 16) | (1u << 17) | (1u << 31);
    return (cpuid(7, 0).ebx & wanted) == wanted;
}

}  // namespace qtv
