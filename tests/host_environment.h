// Host floating-point settings a computation must not see, and a way to
// run code under them and read them back: MXCSR and the x87 control word
// on x86 (GCC and Clang), FPCR on 64-bit Arm.  QTV_TEST_ENVIRONMENT where
// this target has them.
#ifndef QTV_TESTS_HOST_ENVIRONMENT_H
#define QTV_TESTS_HOST_ENVIRONMENT_H

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#if (defined(__SSE2__) || defined(_M_X64)) && defined(__GNUC__)
#include <xmmintrin.h>
#define QTV_TEST_MXCSR 1
#endif

namespace qtv_test {

#if defined(QTV_TEST_MXCSR)
// Host settings a call must not see: MXCSR with every exception unmasked,
// and each other rounding mode, with and without flush-to-zero and
// denormals-are-zero; the x87 control word with every exception unmasked,
// 24-bit precision and another rounding mode.
struct hostile {
    const char* name;
    unsigned int csr;
    unsigned short x87;
};
constexpr hostile hostile_environments[] = {
    {"toward_zero_ftz_daz", 0x6000u | 0x8000u | 0x0040u, 0x0C40},
    {"down", 0x2000u, 0x0440},
    {"up_ftz", 0x4000u | 0x8000u, 0x0840},
    {"nearest_daz", 0x0040u, 0x0040},
};

struct observed {
    unsigned int csr;
    unsigned short x87;
};

// Calls function under the hostile environment and reads it back before
// restoring the test's own.
template <class Function>
observed under(const hostile& environment, Function function) {
    const unsigned int host = _mm_getcsr();
    unsigned short host_x87;
    __asm__ volatile("fnstcw %0" : "=m"(host_x87));
    __asm__ volatile("fnclex\n\tfldcw %0" : : "m"(environment.x87));
    _mm_setcsr(environment.csr);
    function();
    observed after{_mm_getcsr(), 0};
    _mm_setcsr(host);
    __asm__ volatile("fnstcw %0" : "=m"(after.x87));
    __asm__ volatile("fldcw %0" : : "m"(host_x87));
    return after;
}

// The host's settings back as they were.
inline void expect_restored(const observed& after, const hostile& environment, const std::string& path) {
    EXPECT_EQ(after.csr, environment.csr) << path << ": host environment not restored";
    EXPECT_EQ(after.x87, environment.x87) << path << ": host x87 control word not restored";
}
#define QTV_TEST_ENVIRONMENT 1
#elif defined(__aarch64__) && defined(__GNUC__)
// Host settings a call must not see, in FPCR: each other rounding mode
// (RMode, bits 22-23), flush-to-zero (FZ, bit 24) and the default NaN (DN,
// bit 25).  (Trapping is optional in ARMv8 and absent here: its enable
// bits read back as zero.)
struct hostile {
    const char* name;
    std::uint64_t fpcr;
};
constexpr hostile hostile_environments[] = {
    {"toward_zero_fz", (3u << 22) | (1u << 24)},
    {"down", 2u << 22},
    {"up_fz", (1u << 22) | (1u << 24)},
    {"nearest_fz_dn", (1u << 24) | (1u << 25)},
};

struct observed {
    std::uint64_t fpcr;
};

template <class Function>
observed under(const hostile& environment, Function function) {
    std::uint64_t host;
    __asm__ volatile("mrs %0, fpcr" : "=r"(host));
    __asm__ volatile("msr fpcr, %0" : : "r"(environment.fpcr));
    function();
    observed after{0};
    __asm__ volatile("mrs %0, fpcr" : "=r"(after.fpcr));
    __asm__ volatile("msr fpcr, %0" : : "r"(host));
    return after;
}

inline void expect_restored(const observed& after, const hostile& environment, const std::string& path) {
    EXPECT_EQ(after.fpcr, environment.fpcr) << path << ": host FPCR not restored";
}
#define QTV_TEST_ENVIRONMENT 1
#endif

}  // namespace qtv_test

#endif  // QTV_TESTS_HOST_ENVIRONMENT_H
