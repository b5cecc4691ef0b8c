// The certified window for AVX2 over a chunk of four lanes (certified.h):
// the four lanes' outputs of one row at a time, from block sums kept per
// lane, decided by the bound of certified.cpp, and the literal sum for the
// outputs it cannot decide.  Built with -mavx2 on this file only.
#include <immintrin.h>

#include <cstring>

#include "certified.h"
#include "indicator.h"

namespace qtv {
namespace {

// One output of one lane taken literally: window_scalar's sum over the
// lane's column, in tap order from 0.0.
float literal_output(const double* rows, const double* weights, std::int32_t length, double weight_sum,
                     std::int32_t newest, std::int32_t lane) {
    double sum = 0.0;
    for (std::int32_t j = 0; j < length; ++j) sum = sum + weights[j] * rows[std::ptrdiff_t{newest - j} * 4 + lane];
    return narrow(sum / weight_sum);
}

// An output the bound leaves open holds this NaN until its literal sum:
// the bound decides finite values only, so no decided output has it.
constexpr std::uint32_t undecided_pattern = 0x7FC0DEADu;

// The four sums each row adds to: the plain sum, the sum of |s|, and the
// complex sum's two parts, for four lanes.
struct sums {
    __m256d plain, absolute, re, im;
};

inline void add_row(sums& to, __m256d s, __m256d c, __m256d d, __m256d sign_mask) {
    to.plain = _mm256_add_pd(to.plain, s);
    to.absolute = _mm256_add_pd(to.absolute, _mm256_andnot_pd(sign_mask, s));
    to.re = _mm256_add_pd(to.re, _mm256_mul_pd(c, s));
    to.im = _mm256_add_pd(to.im, _mm256_mul_pd(d, s));
}

template <bool instrumented>
std::int32_t certified_lanes(const double* rows, const double* weights, std::int32_t length, double weight_sum,
                             std::int32_t positions, std::int32_t outputs, float* output,
                             const certified_window& window) {
    const std::int32_t total_rows = positions + length - 1;
    const double* phases = window.phases;
    double* suffixes = window.suffixes;
    const __m256d sign_mask = _mm256_set1_pd(-0.0);
    const __m256d relative = _mm256_set1_pd(window.literal + window.weights + window.fast);
    const __m256d absolute = _mm256_set1_pd(window.absolute);
    const __m256d reciprocal = _mm256_set1_pd(window.reciprocal);
    const __m256d bound_scale = _mm256_set1_pd(window.bound_scale);
    const __m256d quotient_scale = _mm256_set1_pd(window.quotient_scale);
    const __m256d quotient_floor = _mm256_set1_pd(window.quotient_floor);
    const __m256d largest_sum = _mm256_set1_pd(window.largest_sum);
    const __m256d zero = _mm256_setzero_pd();
    std::int32_t undecided = 0;
    float undecided_mark;
    std::memcpy(&undecided_mark, &undecided_pattern, sizeof undecided_mark);
    for (std::int32_t block = 0; block * std::int64_t{length} < total_rows; ++block) {
        const std::int32_t start = block * length;
        if (block > 0) {
            // The block before, backwards: its suffix sums from every row to
            // its end, phases from its own start.  Row length holds none.
            sums suffix{zero, zero, zero, zero};
            _mm256_storeu_pd(suffixes + 16 * std::ptrdiff_t{length}, zero);
            _mm256_storeu_pd(suffixes + 16 * std::ptrdiff_t{length} + 4, zero);
            _mm256_storeu_pd(suffixes + 16 * std::ptrdiff_t{length} + 8, zero);
            _mm256_storeu_pd(suffixes + 16 * std::ptrdiff_t{length} + 12, zero);
            for (std::int32_t t = length - 1; t >= 0; --t) {
                const __m256d s = _mm256_loadu_pd(rows + std::ptrdiff_t{start - length + t} * 4);
                add_row(suffix, s, _mm256_set1_pd(phases[2 * t]), _mm256_set1_pd(-phases[2 * t + 1]), sign_mask);
                double* at = suffixes + 16 * std::ptrdiff_t{t};
                _mm256_storeu_pd(at, suffix.plain);
                _mm256_storeu_pd(at + 4, suffix.absolute);
                _mm256_storeu_pd(at + 8, suffix.re);
                _mm256_storeu_pd(at + 12, suffix.im);
            }
        }
        // This block forwards: the prefix sums up to each row, and the
        // output whose newest row it is.
        sums prefix{zero, zero, zero, zero};
        for (std::int32_t t = 0; t < length && start + t < total_rows; ++t) {
            const std::int32_t newest = start + t;
            add_row(prefix, _mm256_loadu_pd(rows + std::ptrdiff_t{newest} * 4), _mm256_set1_pd(phases[2 * t]),
                    _mm256_set1_pd(-phases[2 * t + 1]), sign_mask);
            if (newest < length - 1) continue;
            const std::int32_t m = newest - (length - 1);
            sums suffix{zero, zero, zero, zero};
            if (block > 0) {
                const double* at = suffixes + 16 * std::ptrdiff_t{t + 1};
                suffix = {_mm256_loadu_pd(at), _mm256_loadu_pd(at + 4), _mm256_loadu_pd(at + 8), _mm256_loadu_pd(at + 12)};
            }
            const __m256d plain = _mm256_add_pd(prefix.plain, suffix.plain);
            const __m256d sigma = _mm256_add_pd(prefix.absolute, suffix.absolute);
            // Re(z^(t + 1) F) + Re(z^(t + 1 + length) G).
            const double* p1 = phases + 2 * std::ptrdiff_t{t + 1};
            const double* p2 = phases + 2 * (std::ptrdiff_t{t} + 1 + length);
            const __m256d first = _mm256_sub_pd(_mm256_mul_pd(_mm256_set1_pd(p1[0]), prefix.re),
                                                _mm256_mul_pd(_mm256_set1_pd(p1[1]), prefix.im));
            const __m256d second = _mm256_sub_pd(_mm256_mul_pd(_mm256_set1_pd(p2[0]), suffix.re),
                                                 _mm256_mul_pd(_mm256_set1_pd(p2[1]), suffix.im));
            const __m256d approximation = _mm256_sub_pd(plain, _mm256_add_pd(first, second));
            const __m256d bound = _mm256_add_pd(_mm256_mul_pd(relative, sigma), absolute);
            if constexpr (instrumented) {
                alignas(32) double a[4], b[4], sum[4];
                _mm256_store_pd(a, approximation);
                _mm256_store_pd(b, bound);
                _mm256_store_pd(sum, sigma);
                for (std::int32_t lane = 0; lane < 4; ++lane) {
                    const std::int64_t index = std::int64_t{lane} * positions + m;
                    if (index < outputs) {
                        window.approximations[index] = a[lane];
                        window.bounds[index] = b[lane];
                        window.sums[index] = sum[lane];
                    }
                }
                continue;
            }
            const __m256d quotient = _mm256_mul_pd(approximation, reciprocal);
            const __m256d margin = _mm256_add_pd(
                _mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(bound, reciprocal), bound_scale),
                              _mm256_mul_pd(_mm256_andnot_pd(sign_mask, quotient), quotient_scale)),
                quotient_floor);
            const __m128 low = _mm256_cvtpd_ps(_mm256_sub_pd(quotient, margin));
            const __m128 high = _mm256_cvtpd_ps(_mm256_add_pd(quotient, margin));
            // Decided: both ends narrow to the same bits, and the sums are
            // finite and far from overflow; a window of zeros is +0.0.
            const int same = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_castps_si128(low), _mm_castps_si128(high))));
            const int bounded = _mm256_movemask_pd(_mm256_cmp_pd(sigma, largest_sum, _CMP_LT_OQ));
            const int zeros = _mm256_movemask_pd(_mm256_cmp_pd(sigma, zero, _CMP_EQ_OQ));
            const int decided = (same & bounded) | zeros;
            alignas(16) float values[4];
            _mm_store_ps(values, low);
            for (std::int32_t lane = 0; lane < 4; ++lane) {
                const std::int64_t index = std::int64_t{lane} * positions + m;
                if (index >= outputs) break;
                if ((zeros >> lane) & 1) {
                    output[index] = 0.0f;
                } else if ((decided >> lane) & 1) {
                    output[index] = values[lane];
                } else {
                    output[index] = undecided_mark;
                    ++undecided;
                }
            }
            // Too many left to the literal sum (a cancelling series, an
            // infinite price): the chunk is the literal kernel's.
            if (std::int64_t{undecided} * window.undecided_share > (std::int64_t{m} + 64) * 4) return -1;
        }
    }
    // The few outputs the bound left open, literally.
    for (std::int32_t lane = 0; lane < 4 && undecided > 0; ++lane) {
        for (std::int32_t m = 0; m < positions; ++m) {
            const std::int64_t index = std::int64_t{lane} * positions + m;
            if (index >= outputs) break;
            std::uint32_t pattern;
            std::memcpy(&pattern, &output[index], sizeof pattern);
            if (pattern == undecided_pattern) {
                output[index] = literal_output(rows, weights, length, weight_sum, m + length - 1, lane);
            }
        }
    }
    return undecided;
}

}  // namespace

std::int32_t window_certified_avx2(const double* rows, const double* weights, std::int32_t length, double weight_sum,
                                   std::int32_t positions, std::int32_t outputs, float* output,
                                   const certified_window& window) {
    if (window.approximations != nullptr) {
        return certified_lanes<true>(rows, weights, length, weight_sum, positions, outputs, output, window);
    }
    return certified_lanes<false>(rows, weights, length, weight_sum, positions, outputs, output, window);
}

}  // namespace qtv
