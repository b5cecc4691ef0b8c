// The phase tables and the bound of the certified window.
//
// Notation: u = 2^-53 (the unit roundoff of double, round to nearest),
// gamma(n) = n u / (1 - n u), eta = 2^-1074 (the smallest subnormal).  For
// one output, s_j is the smoothed movement j bars before the newest, j = 0 ..
// L - 1, and Sigma the sum of |s_j|.  |fl(x op y) - x op y| <= u |x op y| for
// op in + - x, plus eta / 2 for a product that underflows (sums and
// differences that underflow are exact).  For a dot product of n terms
// taken in any order from 0, |fl - exact| <= gamma(n) sum |x_k y_k|.
//
// The literal sum S = fl(sum_j w_j s_j) in tap order; its exact value
// T = sum_j w_j s_j.
//   (1) |S - T| <= gamma(L) max(w) Sigma + L eta / 2.
//
// The weights the fast method stands for: with theta = 6.283185307 / (L + 1)
// (exactly, in real numbers), the weight of tap j is ideally
// 1 - cos(theta (j + 1)).  The computed w_j differ from that by the
// rounding of the angle and of the difference, and by the platform's cos:
// dw = max_j |w_j - (1 - cos(theta (j + 1)))| is measured below against a
// long double evaluation (wider than double) with error e_hp, so
//   dw <= measured x (1 + 2^-60) + 2 e_hp.
// The fast method uses the table p_m = z^m rounded to doubles, each
// component within u + e_hp of the true one, so |p_m - z^m| <= e_t =
// sqrt(2) (u + e_hp) and |p_a conj(p_b) - z^(a - b)| <= 2 e_t + e_t^2.  In
// exact arithmetic the fast formula gives each s_j the weight
// 1 - Re(p_a conj(p_b)) with a - b = j + 1, so its exact value T^ obeys
//   (2) |T - T^| <= (dw + 2 e_t + e_t^2) Sigma.
//
// The fast method's own rounding.  The window is a prefix of n1 rows of one
// block and a suffix of n2 rows of the block before, n1 + n2 = L.  P = fl(pre
// + suf) of the plain sums: gamma(n1) Sigma1 + gamma(n2) Sigma2 + u |P|, at
// most gamma(L + 1) Sigma.  F = sum over the prefix of conj(p_t) s: the
// table's components are rounded cosines and sines, each at most 1 in
// magnitude (rounding keeps [-1, 1]), so each component of F~, the F
// computed, lies within gamma(n1) Sigma1 of F's, and |F| <= (1 + e_t)
// Sigma1 (|p_t| <= 1 + e_t).  G likewise with n2.  Re(p F) = Re p Re F -
// Im p Im F, with |p| <= 1 + e_t, not 1:
//   - the components' errors come through |Re p| + |Im p| <= sqrt(2) |p|
//     times, at most sqrt(2) (1 + e_t) gamma(n1) Sigma1;
//   - the two products and the difference add gamma(2) (|Re p Re F~| +
//     |Im p Im F~|) <= gamma(2) |p| |F~| (Cauchy-Schwarz), and |F~| <=
//     |F| + sqrt(2) gamma(n1) Sigma1, so at most gamma(2) (1 + e_t)
//     (1 + e_t + sqrt(2) gamma(L)) Sigma1 <= 1.01 gamma(2) Sigma1 for every
//     32-bit L (gamma(L) < 2^-21).
// The constant below takes sqrt(2) gamma(L) + 2.01 gamma(2) for both parts
// together: its gamma(2) to spare exceeds the sqrt(2) e_t gamma(L) Sigma
// that |p| > 1 adds to the first item (about 2 u x L u, against 2 u).
// Adding the two parts adds u |C| <= 1.5 u Sigma, and A = fl(P - C) adds
// u |A| <= 2.6 u Sigma.  So
//   (3) |A - T^| <= (gamma(L + 1) + sqrt(2) gamma(L) + 2.01 gamma(2) + 4.1 u)
//                   Sigma + (3 L + 8) eta
// (every product of the fast method, three a row and four an output, may
// underflow).
//
// Sigma itself is computed, as the same prefix and suffix sums of |s|:
// Sigma~ >= Sigma (1 - gamma(L + 1)), so Sigma <= Sigma~ / (1 - gamma(L + 1)).
// Together, |A - S| <= (literal + weights + fast) x Sigma~ + absolute with
// literal, weights, fast the coefficients of (1), (2), (3), each divided by
// (1 - gamma(L + 1)), and absolute = (4 L + 8) eta,
// each rounded up (a factor 1 + 2^-40 covers the few roundings of forming
// them).
//
// The quotient.  The output is narrow(fl(S / W)), W = the weight sum > 0.
// The kernel forms q = fl(A R) with R = fl(1 / W) and, from the bound B,
// D = B R (1 + 2u) + 2.1 u |q| + eta >= |S / W - q| (B / W <= B R (1 + 2u);
// |A / W - A R| <= u |A| R (1 + 2u); |A R - q| <= u |q| + eta / 2).  Then
// lo = fl(q - D') and hi = fl(q + D') with D' = D + 2u (|q| + D) + eta lie
// outside [q - D, q + D], so lo <= S / W <= hi, and since rounding to double
// and narrowing to float are monotone, narrow(fl(S / W)) lies between
// narrow(lo) and narrow(hi).  Where those have the same bits, that is the
// output.  The kernel takes D' = B R bound_scale + |q| quotient_scale +
// quotient_floor, with bound_scale = 1 + 2^-48, quotient_scale = 2^-50 and
// quotient_floor = 4 eta, which exceed (1 + 2u)(1 + 2u), 4.1 u + 4 u^2 and 3
// eta with room for the roundings of forming D' itself.
//
// Signs and zeros.  S is never -0.0 (the sum starts at +0.0).  Where lo < 0
// < hi the two narrowed ends differ in their sign bits, so nothing is
// decided across zero.  A window whose Sigma~ is 0 holds only zeros, and its
// literal sum is +0.0 exactly.  Where Sigma~ is not finite, or so large that
// the sums could overflow, the literal sum decides.
#include "stages/certified.h"

#include "tuning.h"

#include <cfloat>
#include <cmath>

namespace qtv {
namespace {

constexpr double u = 0x1p-53;
constexpr double eta = 0x1p-1074;

double gamma(double n) { return n * u / (1.0 - n * u); }

// cos and sin of x (0 <= x <= 16) in long double: x less the nearest
// multiple of pi/2 (to within 2^-62 for these x), then the Taylor series on
// [-pi/4, pi/4] to the term below 2^-70, then the quadrant: within 2^-58 of
// cos x and sin x.  The multiple is found through double, whose truncation
// needs no switch of the x87 rounding mode (two a phase, a fifth of the
// tables' time): where x lies within 2^-50 of an odd multiple of pi/4 it
// may be the other neighbour, which leaves r a hair beyond pi/4, where the
// series' terms are as small.
//
// The argument itself is rounded: theta = RN(6.283185307 / (L + 1)) within
// 2^-64 theta, and x = RN(theta m) within 2^-64 x more, so x lies within
// about 2^-63 x <= 2^-59.3 of theta m in real numbers (x < 4 pi), and cos
// and sin move by no more than x does.  A phase is thus within 2^-58 +
// 2^-59.3 < 2^-57.4 of the true one, inside the e_hp = 2^-56 the bound
// allows.
void wide_cos_sin(long double x, long double& c, long double& s) {
    constexpr long double half_pi = 1.57079632679489661923132169163975144L;
    const int quadrant = static_cast<int>(static_cast<double>(x / half_pi + 0.5L));
    const long double quadrants = static_cast<long double>(quadrant);
    const long double r = x - quadrants * half_pi;
    const long double r2 = r * r;
    long double cos_r = 0.0L, sin_r = 0.0L, term_c = 1.0L, term_s = r;
    for (int n = 0; n < 14; ++n) {
        cos_r += term_c;
        sin_r += term_s;
        term_c *= -r2 / static_cast<long double>((2 * n + 1) * (2 * n + 2));
        term_s *= -r2 / static_cast<long double>((2 * n + 2) * (2 * n + 3));
    }
    switch (quadrant & 3) {
        case 0: c = cos_r, s = sin_r; break;
        case 1: c = -sin_r, s = cos_r; break;
        case 2: c = -cos_r, s = -sin_r; break;
        default: c = sin_r, s = -cos_r; break;
    }
}

}  // namespace

void prepare_certified(const double* weights, std::int32_t length, double weight_sum, double* space,
                       certified_window& window) {
    constexpr double e_hp = 0x1p-56;
    const long double theta = static_cast<long double>(6.283185307) / (static_cast<long double>(length) + 1.0L);
    double* phases = space;
    long double measured = 0.0L;
    double largest_weight = 0.0;
    for (std::int32_t m = 0; m <= 2 * length; ++m) {
        long double c, s;
        wide_cos_sin(theta * static_cast<long double>(m), c, s);
        phases[2 * m] = static_cast<double>(c);
        phases[2 * m + 1] = static_cast<double>(s);
        if (m >= 1 && m <= length) {
            const double w = weights[m - 1];
            const long double difference = std::fabs(static_cast<long double>(w) - (1.0L - c));
            if (difference > measured) measured = difference;
            if (w > largest_weight) largest_weight = w;
        }
    }
    const double dw = static_cast<double>(measured) * (1.0 + 0x1p-50) + 2.0 * e_hp;
    const double e_t = std::sqrt(2.0) * (u + e_hp);
    const double n = static_cast<double>(length);
    const double literal = gamma(n) * largest_weight;
    const double weights_term = dw + 2.0 * e_t + e_t * e_t;
    const double fast = gamma(n + 1.0) + std::sqrt(2.0) * gamma(n) + 2.01 * gamma(2.0) + 4.1 * u;
    const double up = 1.0 + 0x1p-40;
    window.phases = phases;
    window.suffixes = space + 2 * (2 * static_cast<std::size_t>(length) + 1);
    const double sigma_bound = up / (1.0 - gamma(n + 1.0));
    window.literal = literal * sigma_bound;
    window.weights = weights_term * sigma_bound;
    window.fast = fast * sigma_bound;
    window.absolute = (4.0 * n + 8.0) * eta * up;
    window.reciprocal = 1.0 / weight_sum;
    window.bound_scale = 1.0 + 0x1p-48;
    window.quotient_scale = 0x1p-50;
    window.quotient_floor = 4.0 * eta;
    window.largest_sum = 0x1p960;
    window.undecided_share = tuning::certified_undecided_share;
    window.approximations = nullptr;
    window.bounds = nullptr;
    window.sums = nullptr;
}

}  // namespace qtv
