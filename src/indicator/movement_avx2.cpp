// The first stage without its recurrence, four bars at a time with AVX2:
// the scaled movement of the next chunk, which the AVX2 window kernel then
// smooths between its tap groups.  Built with -mavx2 on this file only.
#include <immintrin.h>

#include <cfloat>
#include <cmath>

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

// Eight prices of one lane in float, for movement_from alone (where the
// differences are exact).
struct avx2_float_bars {
    using vector = __m256;
    static vector subtract(vector a, vector b) { return _mm256_sub_ps(a, b); }
    static vector where_above(vector value, vector other) {
        return _mm256_and_ps(_mm256_cmp_ps(_mm256_max_ps(_mm256_setzero_ps(), other), value, _CMP_LT_OQ), value);
    }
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

namespace {

// The running extremes of the prices a piece reads, NaNs left out
// (vminps and vmaxps give their second operand where either is a NaN).
// Where all lie in [m, 2m] for one m > 0, m and 2m finite, the difference
// of any two of them is exact in float (Sterbenz: b / 2 <= a <= 2b), and
// equals the difference of the two widened to double.
struct extremes {
    __m256 smallest = _mm256_set1_ps(INFINITY), largest = _mm256_set1_ps(-INFINITY);

    void add(__m256 prices) {
        smallest = _mm256_min_ps(prices, smallest);
        largest = _mm256_max_ps(prices, largest);
    }
    void add(float price) { add(_mm256_set1_ps(price)); }
    bool within_one_octave() const {
        alignas(32) float lows[8], highs[8];
        _mm256_store_ps(lows, smallest);
        _mm256_store_ps(highs, largest);
        float m = INFINITY, top = -INFINITY;
        for (int k = 0; k < 8; ++k) {
            m = lows[k] < m ? lows[k] : m;
            top = highs[k] > top ? highs[k] : top;
        }
        return m > 0.0f && top <= 2.0f * m && top <= FLT_MAX;
    }
};

// The movement of eight bars of one lane, in float, their prices added to
// the extremes (one set for highs, one for lows, two chains of
// comparisons): where the piece's prices lie within one octave both
// differences are exact, so the selection and the difference of the two
// selected (one of them +0.0) are the double path's, value for value.
__m256 movement_of_eight(const float* high, const float* low, extremes& highs, extremes& lows) {
    const __m256 current_high = _mm256_loadu_ps(high), current_low = _mm256_loadu_ps(low);
    highs.add(current_high);
    lows.add(current_low);
    return movement_from<avx2_float_bars>(current_high, _mm256_loadu_ps(high - 1), current_low, _mm256_loadu_ps(low - 1));
}

// Rows r .. end - 1 of scaled_rows_avx2 in double: bar r of each lane,
// widened, four rows at a time transposed from four bars of each lane, so
// that each price is widened once and every row is one aligned store.
void scaled_rows_double(const float* h, const float* l, __m256d scale, std::ptrdiff_t lane_step, std::int32_t r,
                        std::int32_t end, double* rows) {
    // Bar r of each lane, widened (r = -1: the bar before each lane's first).
    const auto lanes_at = [lane_step](const float* prices, std::ptrdiff_t at) {
        return _mm256_cvtps_pd(_mm_set_ps(prices[3 * lane_step + at], prices[2 * lane_step + at], prices[lane_step + at], prices[at]));
    };
    __m256d previous_high = lanes_at(h, r - 1);
    __m256d previous_low = lanes_at(l, r - 1);
    const auto row = [&](__m256d current_high, __m256d current_low, double* at) {
        _mm256_storeu_pd(at, scaled_from<avx2_bars>(current_high, previous_high, current_low, previous_low, scale));
        previous_high = current_high;
        previous_low = current_low;
    };
    for (; r + 4 <= end; r += 4) {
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
    for (; r < end; ++r) row(lanes_at(h, r), lanes_at(l, r), rows + std::ptrdiff_t{r} * 4);
}

// The rows r .. end - 1 of a piece in float, eight at a time; whether they
// are exact, from the extremes of every price they read.
bool scaled_rows_float(const float* h, const float* l, __m256d scale, std::ptrdiff_t lane_step, std::int32_t r,
                       std::int32_t end, double* rows) {
    extremes highs, lows;
    for (std::ptrdiff_t lane = 0; lane < 4; ++lane) {
        highs.add(h[lane * lane_step + r - 1]);
        lows.add(l[lane * lane_step + r - 1]);
    }
    for (; r < end; r += 8) {
        const __m256 m0 = movement_of_eight(h + r, l + r, highs, lows);
        const __m256 m1 = movement_of_eight(h + lane_step + r, l + lane_step + r, highs, lows);
        const __m256 m2 = movement_of_eight(h + 2 * lane_step + r, l + 2 * lane_step + r, highs, lows);
        const __m256 m3 = movement_of_eight(h + 3 * lane_step + r, l + 3 * lane_step + r, highs, lows);
        // Eight bars of four lanes into eight rows of four: each 128-bit
        // half of u[k] is row k (low) and row k + 4 (high).
        const __m256 t0 = _mm256_unpacklo_ps(m0, m1), t1 = _mm256_unpackhi_ps(m0, m1);
        const __m256 t2 = _mm256_unpacklo_ps(m2, m3), t3 = _mm256_unpackhi_ps(m2, m3);
        const __m256 u[4] = {_mm256_shuffle_ps(t0, t2, 0x44), _mm256_shuffle_ps(t0, t2, 0xEE),
                             _mm256_shuffle_ps(t1, t3, 0x44), _mm256_shuffle_ps(t1, t3, 0xEE)};
        double* at = rows + std::ptrdiff_t{r} * 4;
        for (int k = 0; k < 4; ++k) {
            _mm256_storeu_pd(at + 4 * k, _mm256_mul_pd(scale, _mm256_cvtps_pd(_mm256_castps256_ps128(u[k]))));
            _mm256_storeu_pd(at + 4 * (k + 4), _mm256_mul_pd(scale, _mm256_cvtps_pd(_mm256_extractf128_ps(u[k], 1))));
        }
    }
    extremes both = highs;
    both.add(lows.smallest);
    both.add(lows.largest);
    return both.within_one_octave();
}

}  // namespace

// The scaled movement of a whole chunk of four lanes, formed a row at a time
// (bar r of every lane side by side) and stored as whole rows: lane l's bar
// r is bar first + l x run + r.  The selection is scaled_bars', lane for
// lane.  Reads prices of bars first - 1 .. first + 4 x run - 1.
//
// The movement is formed in float, eight bars of a lane a vector, and
// widened once, transposed into rows, a piece of rows at a time.  Where the
// piece's prices turn out to lie within one octave (real prices move far
// less than that over a few hundred bars) the differences and the
// selection were exact, so only the scaling, in double, rounded, as it does
// on the double path; that takes a third fewer vector operations than
// widening every price first.  Elsewhere, and for the rows after the last
// eight, the double path.
void scaled_rows_avx2(const float* high, const float* low, double factor, std::int32_t first, std::int32_t run,
                      double* rows) {
    constexpr std::int32_t piece = 512;
    const __m256d scale = _mm256_set1_pd(factor);
    const std::ptrdiff_t lane_step = run;
    const float* h = high + first;
    const float* l = low + first;
    const std::int32_t whole = run / 8 * 8;
    for (std::int32_t r = 0; r < whole; r += piece) {
        const std::int32_t end = whole - r < piece ? whole : r + piece;
        // A piece whose prices leave an octave is formed again in double.
        if (!scaled_rows_float(h, l, scale, lane_step, r, end, rows)) {
            scaled_rows_double(h, l, scale, lane_step, r, end, rows);
        }
    }
    scaled_rows_double(h, l, scale, lane_step, whole, run, rows);
}

}  // namespace qtv
