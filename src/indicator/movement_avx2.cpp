// The first stage without its recurrence, four bars at a time with AVX2:
// the scaled movement of the next chunk, which the AVX2 window kernel then
// smooths between its tap groups.  Built with -mavx2 on this file only.
#include <immintrin.h>

#include "indicator.h"
#include "movement.h"

namespace qtv {
namespace {

struct avx2_bars {
    using vector = __m256d;
    static constexpr std::int32_t bars = 4;
    static vector widen(const float* prices) { return _mm256_cvtps_pd(_mm_loadu_ps(prices)); }
    static vector broadcast(double value) { return _mm256_set1_pd(value); }
    static vector zero() { return _mm256_setzero_pd(); }
    static vector subtract(vector a, vector b) { return _mm256_sub_pd(a, b); }
    static vector multiply(vector a, vector b) { return _mm256_mul_pd(a, b); }
    static vector where_above(vector value, vector other) {
        return _mm256_and_pd(_mm256_cmp_pd(_mm256_max_pd(_mm256_setzero_pd(), other), value, _CMP_LT_OQ), value);
    }
    static void store(double* values, vector v) { _mm256_storeu_pd(values, v); }
};

}  // namespace

void scaled_movement_avx2(const float* high, const float* low, double factor, std::int32_t begin,
                          std::int32_t end, double* scaled, std::ptrdiff_t stride) {
    scaled_movement_of<avx2_bars>(high, low, factor, begin, end, scaled, stride);
}

}  // namespace qtv

namespace qtv {

namespace {

// Each lane's value at row `rows` - 1 of a column of four lanes that holds
// scaled movement from `first` on, estimated from the rows before it:
//   estimate = sum over j < lookback of decay^j x a[rows - warmup - 1 - j],
// the recurrence unrolled and cut off (decay^lookback of the true value is
// left out), then the recurrence itself over the last `warmup` rows.  The
// rounded recurrence is contractive: two states that differ become the
// same double after some bars, and stay the same.  Nothing rests on the
// estimate being good: whoever starts from it holds it against the exact
// value later.
__m256d estimate_lanes(const double* first, std::int32_t rows, __m256d g, std::int32_t lookback,
                       std::int32_t warmup) {
    constexpr std::ptrdiff_t row = 4;
    // (No std::min here: a template instantiated in this file would be a
    // symbol shared with the baseline files.)
    const std::int32_t warm = warmup < rows ? warmup : rows;
    const std::int32_t terms = lookback < rows - warm ? lookback : rows - warm;

    // Four independent sums (terms j, j + 1, j + 2, j + 3) whose powers
    // advance by decay^4, so that it runs at the adder's rate.
    const double* newest = first + std::ptrdiff_t{rows - warm - 1} * row;
    __m256d power[4], sum[4];
    power[0] = _mm256_set1_pd(1.0);
    for (int k = 1; k < 4; ++k) power[k] = _mm256_mul_pd(power[k - 1], g);
    const __m256d g4 = _mm256_mul_pd(power[3], g);
    for (int k = 0; k < 4; ++k) sum[k] = _mm256_setzero_pd();
    std::int32_t j = 0;
    for (; j + 4 <= terms; j += 4) {
        for (int k = 0; k < 4; ++k) {
            sum[k] = _mm256_add_pd(sum[k], _mm256_mul_pd(power[k], _mm256_loadu_pd(newest - std::ptrdiff_t{j + k} * row)));
            power[k] = _mm256_mul_pd(power[k], g4);
        }
    }
    for (int k = 0; j + k < terms; ++k) {
        sum[k] = _mm256_add_pd(sum[k], _mm256_mul_pd(power[k], _mm256_loadu_pd(newest - std::ptrdiff_t{j + k} * row)));
    }
    __m256d state = _mm256_add_pd(_mm256_add_pd(sum[0], sum[1]), _mm256_add_pd(sum[2], sum[3]));
    for (const double* at = newest + row; at < first + std::ptrdiff_t{rows} * row; at += row) {
        state = _mm256_add_pd(_mm256_loadu_pd(at), _mm256_mul_pd(g, state));
    }
    return state;
}

}  // namespace

// The recurrence s = a + decay x s' over the run rows of a chunk of four
// lanes, all lanes at once: one vector multiply and add a row, a quarter of
// the one-bar-at-a-time latency.  Lane 0 starts from `previous`, the exact
// value before its run.  Lanes 1 to 3 start from an estimate of the value
// at the end of the lane before, where their runs continue, made from that
// lane's own values before the recurrence overwrites them.  starts[l] is
// what lane l started from, for the caller to hold against the lane
// before's exact last value, and to repair where they differ.
void start_lanes_avx2(double* rows, std::int32_t head, std::int32_t run, double decay, double previous,
                      std::int32_t lookback, std::int32_t warmup, lane_smoothing& pending, double* starts) {
    double* const first = rows + std::ptrdiff_t{head} * 4;
    __m256d state = estimate_lanes(first, run, _mm256_set1_pd(decay), lookback, warmup);
    // Lane l + 1 continues where lane l ends; lane 0 from the exact value.
    state = _mm256_permute4x64_pd(state, 0x90);
    state = _mm256_blend_pd(state, _mm256_set1_pd(previous), 0x1);
    _mm256_storeu_pd(starts, state);
    _mm256_storeu_pd(pending.state, state);
    pending.next = first;
    pending.remaining = run;
    pending.run = run;
    pending.decay = decay;
    pending.lookback = lookback;
    pending.warmup = warmup;
    pending.split = 0;
}

// The rest of the rows at once.  From the run's start, a run whose halves
// each hold a whole estimate and warm-up goes as two chains, the second
// from each lane's estimated value at the row before its half (taken
// before the first chain overwrites the movement it is made from).  A
// shorter estimate would rarely meet the exact values (measured: 31% of
// the bars repaired at length 100 with half of one).
void smooth_rows_avx2(lane_smoothing& pending) {
    const __m256d g = _mm256_set1_pd(pending.decay);
    __m256d state = _mm256_loadu_pd(pending.state);
    double* at = pending.next;
    const std::int32_t half = pending.remaining / 2;
    if (pending.remaining == pending.run && half > 0 && half >= std::int64_t{pending.lookback} + pending.warmup) {
        __m256d second = estimate_lanes(at, half, g, pending.lookback, pending.warmup);
        _mm256_storeu_pd(pending.split_starts, second);
        pending.split = half;
        double* other = at + std::ptrdiff_t{half} * 4;
        for (std::int32_t r = 0; r < half; ++r, at += 4, other += 4) {
            state = _mm256_add_pd(_mm256_loadu_pd(at), _mm256_mul_pd(g, state));
            second = _mm256_add_pd(_mm256_loadu_pd(other), _mm256_mul_pd(g, second));
            _mm256_storeu_pd(at, state);
            _mm256_storeu_pd(other, second);
        }
        pending.remaining -= 2 * half;
        at = other;
        state = second;
    }
    for (; pending.remaining > 0; --pending.remaining, at += 4) {
        state = _mm256_add_pd(_mm256_loadu_pd(at), _mm256_mul_pd(g, state));
        _mm256_storeu_pd(at, state);
    }
    _mm256_storeu_pd(pending.state, state);
    pending.next = at;
}

}  // namespace qtv

namespace qtv {

// The scaled movement of a whole chunk of four lanes, formed a row at a time
// (bar r of every lane side by side) and stored as whole rows: lane l's bar
// r is bar first + l x run + r.  Four bars of each lane are loaded and
// transposed, so that each price is widened once and every row is one
// aligned store, where forming each lane's bars in turn stores them one by
// one across rows.  The selection is scaled_bars', lane for lane.  Reads
// prices of bars first - 1 .. first + 4 x run - 1.
void scaled_rows_avx2(const float* high, const float* low, double factor, std::int32_t first, std::int32_t run,
                      double* rows) {
    const __m256d scale = _mm256_set1_pd(factor);
    const std::ptrdiff_t lane_step = run;
    const float* h = high + first;
    const float* l = low + first;
    // Bar r of each lane, widened (r = -1: the bar before each lane's first).
    const auto lanes_at = [lane_step](const float* prices, std::ptrdiff_t r) {
        return _mm256_cvtps_pd(_mm_set_ps(prices[3 * lane_step + r], prices[2 * lane_step + r], prices[lane_step + r], prices[r]));
    };
    __m256d previous_high = lanes_at(h, -1);
    __m256d previous_low = lanes_at(l, -1);
    const auto row = [&](__m256d current_high, __m256d current_low, double* at) {
        _mm256_storeu_pd(at, scaled_from<avx2_bars>(current_high, previous_high, current_low, previous_low, scale));
        previous_high = current_high;
        previous_low = current_low;
    };
    std::int32_t r = 0;
    for (; r + 4 <= run; r += 4) {
        __m128 h0 = _mm_loadu_ps(h + r), h1 = _mm_loadu_ps(h + lane_step + r);
        __m128 h2 = _mm_loadu_ps(h + 2 * lane_step + r), h3 = _mm_loadu_ps(h + 3 * lane_step + r);
        __m128 l0 = _mm_loadu_ps(l + r), l1 = _mm_loadu_ps(l + lane_step + r);
        __m128 l2 = _mm_loadu_ps(l + 2 * lane_step + r), l3 = _mm_loadu_ps(l + 3 * lane_step + r);
        _MM_TRANSPOSE4_PS(h0, h1, h2, h3);
        _MM_TRANSPOSE4_PS(l0, l1, l2, l3);
        double* at = rows + std::ptrdiff_t{r} * 4;
        row(_mm256_cvtps_pd(h0), _mm256_cvtps_pd(l0), at);
        row(_mm256_cvtps_pd(h1), _mm256_cvtps_pd(l1), at + 4);
        row(_mm256_cvtps_pd(h2), _mm256_cvtps_pd(l2), at + 8);
        row(_mm256_cvtps_pd(h3), _mm256_cvtps_pd(l3), at + 12);
    }
    for (; r < run; ++r) row(lanes_at(h, r), lanes_at(l, r), rows + std::ptrdiff_t{r} * 4);
}

}  // namespace qtv
