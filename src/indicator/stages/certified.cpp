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
// T = sum_j w_j s_j.  The sum starts from 0.0, so its first addition is
// exact; tap j's product is rounded once and then takes part in the
// additions of taps max(j, 1) .. L - 1, n_j = L roundings for tap 0 and
// L - j + 1 for tap j >= 1, so
//   (1) |S - T| <= max_j (gamma(n_j) w_j) Sigma + L eta / 2.
// (The Hann weights are small where n_j is large: the maximum is about
// 1.09 L u, where gamma(L) max(w) would be about 2 L u.)
//
// The weights the fast method stands for: with theta = 6.283185307 / (L + 1)
// (exactly, in real numbers), the weight of tap j is ideally
// 1 - cos(theta (j + 1)).  The computed w_j differ from that by the
// rounding of the angle and of the difference, and by the platform's cos.
// The fast method uses the table p_m standing for z^m, z = e^(i theta),
// each component within e_c of the true one (below), so |p_m - z^m| <=
// e_t = sqrt(2) e_c and |p_a conj(p_b) - z^(a - b)| <= 2 e_t + e_t^2.
// dw = max_j |w_j - (1 - cos(theta (j + 1)))| is measured below against
// the table's own cosines, so
//   dw <= measured x (1 + 2^-50) + u / 2 + e_c
// (the factor and u / 2 cover the measurement's rounding).  In exact
// arithmetic the fast formula gives each s_j the weight
// 1 - Re(p_a conj(p_b)) with a - b = j + 1, so its exact value T^ obeys
//   (2) |T - T^| <= (dw + 2 e_t + e_t^2) Sigma.
//
// The table.  z^b for b < K and z^(a K) for a <= 2 L / K are formed in
// double-double, within 2^-56.9 of the true ones (prepare_certified), and
// rounded to doubles: each component within e_in = u (1 + 2^-56.9) +
// 2^-56.9 of the true one (every true component is at most 1 in
// magnitude).  p_b = z^b as rounded, and p_(a K + b) = fl(z^(a K) z^b), a
// complex product in double: with x = z^(a K), y = z^b, the true parts of
// magnitude at most 1 and |x| = |y| = 1, the inputs' errors reach Re(x y) =
// x_re y_re - x_im y_im through at most e_in (|x_re| + |x_im| + |y_re| +
// |y_im|) + 2 e_in^2 <= 2 sqrt(2) e_in + 2 e_in^2, and the two products'
// and the difference's roundings add at most (2 u + u^2) (|x_re y_re| +
// |x_im y_im|), at most (2 u + u^2) (1 + sqrt(2) e_in)^2 (Cauchy-Schwarz);
// Im(x y) likewise.  No product underflows: apart from sin 0 (the table's
// exact 0.0), no true component lies within 2^-35 of zero.  With 6.283185307
// = 2 (pi - d), d = 8.98e-11, and r = m / (L + 1) <= 2, theta m - k pi / 2
// = pi (2 r - k / 2) - 2 d r: where 4 m = k (L + 1) that is -2 d r, at
// least d / 2 = 4.5e-11 in magnitude (k >= 1); elsewhere |2 r - k / 2| >=
// 1 / (2 (L + 1)), so it is at least pi / (2 (L + 1)) - 4 d > 3.6e-10 for
// every 32-bit length.  That is 5.02 u and some u^2 at most; e_c = 5.1 u.
// Each component is then clamped to [-1, 1], which moves it towards the
// true one: every component of the table is at most 1 in magnitude.
//
// The fast method's own rounding.  The window is a prefix of n1 rows of one
// pane and a suffix of n2 rows of the pane before, n1 + n2 = L.  P = fl(pre
// + suf) of the unweighted sums: gamma(n1) Sigma1 + gamma(n2) Sigma2 + u |P|, at
// most gamma(L + 1) Sigma.  F = sum over the prefix of conj(p_t) s, with
// conj(p_t) = c_t - i d_t: each component is a sum of n1 products from 0,
// so Re F~, the real part computed, lies within gamma(n1) sum |c_t s_t| of
// Re F, and Im F~ within gamma(n1) sum |d_t s_t| of Im F; the table's
// components are at most 1 in magnitude (clamped, above), so each within
// gamma(n1) Sigma1, and |F| <= (1 + e_t) Sigma1 (|p_t| <= 1 + e_t).  G
// likewise with n2.  Re(p F) = Re p Re F - Im p Im F, with |p| <= 1 + e_t,
// not 1:
//   - the components' errors come through at most gamma(n1) sum (|Re p|
//     |c_t| + |Im p| |d_t|) |s_t| <= gamma(n1) sum |p| |p_t| |s_t|
//     (Cauchy-Schwarz, term by term), at most (1 + e_t)^2 gamma(n1) Sigma1;
//   - the two products and the difference add gamma(2) (|Re p Re F~| +
//     |Im p Im F~|) <= gamma(2) |p| |F~| (Cauchy-Schwarz), and |F~| <=
//     |F| + sqrt(2) gamma(n1) Sigma1, so at most gamma(2) (1 + e_t)
//     (1 + e_t + sqrt(2) gamma(L)) Sigma1 <= 1.01 gamma(2) Sigma1 for every
//     32-bit L (gamma(L) < 2^-21).
// The constant below takes gamma(L) + 2.01 gamma(2) for both parts
// together: its gamma(2) to spare exceeds the (2 e_t + e_t^2) gamma(L) Sigma
// that |p| and |p_t| above 1 add to the first item (about 15 L u^2, against
// 2 u).  (Each component's error bounded by gamma(n1) Sigma1 first, and
// by |Re p| + |Im p| <= sqrt(2) |p| then, gave sqrt(2) gamma(L): that
// counts each row's |s_t| in full in both components, where |c_t| and
// |d_t| share it.)
// Adding the two parts adds u |C| <= 1.5 u Sigma, and A = fl(P - C) adds
// u |A| <= 2.6 u Sigma.  So
//   (3) |A - T^| <= (gamma(L + 1) + gamma(L) + 2.01 gamma(2) + 4.1 u)
//                   Sigma + (3 L + 8) eta
// (every product of the fast method, three a row and four an output, may
// underflow).
//
// Sigma itself is computed, as the same prefix and suffix sums of |s|:
// Sigma~ >= Sigma (1 - gamma(L + 1)), so Sigma <= Sigma~ / (1 - gamma(L + 1)).
// Together, |A - S| <= (sum_rounding + weights + fast) x Sigma~ + absolute with
// sum_rounding, weights, fast the coefficients of (1), (2), (3), each divided by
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

#include <cmath>

namespace qtv {
namespace {

constexpr double u = 0x1p-53;
constexpr double eta = 0x1p-1074;

double gamma(double n) { return n * u / (1.0 - n * u); }

// Double-double arithmetic: a value hi + lo held as two doubles, for the
// tables below, which need about 2^-56 where a double gives 2^-53.  It rests
// on round to nearest and on every product and sum rounded on its own (no
// fused multiply-add: contraction is off for the whole computation), which
// the call's environment gives on every target; nothing here overflows or
// underflows (every value lies within 16 in magnitude, and a low part that
// underflows is below anything the bound counts).  For the operations
// below, with u = 2^-53, the result lies within 2^-100 (|a| |b|) of the
// exact product, and within 2^-100 |a| + 2^-100 |a + b| of the exact sum
// (Dekker's product and Knuth's sum are exact; the low parts' products and
// sums each add a few u^2 = 2^-106 of the operands).
struct dd {
    double hi, lo;
};

// a + b exactly, as hi + lo (Knuth).
dd two_sum(double a, double b) {
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

// a + b exactly where |a| >= |b| or a is zero (Dekker).
dd fast_two_sum(double a, double b) {
    const double s = a + b;
    return {s, b - (s - a)};
}

// a in two halves of 26 bits, so that their products are exact (Veltkamp).
dd split(double a) {
    const double c = 134217729.0 * a;  // 2^27 + 1
    const double high = c - (c - a);
    return {high, a - high};
}

// a x b exactly, as hi + lo (Dekker), b given split.
dd two_product(double a, double b, dd b_halves) {
    const double p = a * b;
    const dd a_halves = split(a);
    const double error = ((a_halves.hi * b_halves.hi - p) + a_halves.hi * b_halves.lo + a_halves.lo * b_halves.hi) +
                         a_halves.lo * b_halves.lo;
    return {p, error};
}

dd add(dd a, dd b) {
    dd s = two_sum(a.hi, b.hi);
    const dd t = two_sum(a.lo, b.lo);
    s = fast_two_sum(s.hi, s.lo + t.hi);
    return fast_two_sum(s.hi, s.lo + t.lo);
}

dd multiply(dd a, dd b) {
    dd p = two_product(a.hi, b.hi, split(b.hi));
    return fast_two_sum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

// a / n for a small positive integer n: the quotient's double, then the
// remainder, exact, divided again.
dd divide(dd a, double n) {
    const double q = a.hi / n;
    const dd p = two_product(q, n, split(n));
    const double remainder = ((a.hi - p.hi) - p.lo) + a.lo;
    return fast_two_sum(q, remainder / n);
}

// A unit complex number in double-double, and the product by a fixed one
// (its components split once).  Each component is the two products' sum:
// both products exact (Dekker), their high parts summed exactly, the low
// parts and cross terms added in double; what that drops or rounds is a
// few u^2 of |a| |z|, at most 2^-99 |a| |z| a component (the two products'
// magnitudes add to at most |a| |z|, Cauchy-Schwarz).
struct dd_complex {
    dd re, im;
};

struct turn_by {
    dd_complex z;
    dd re_halves, im_halves;
    explicit turn_by(dd_complex by) : z(by), re_halves(split(by.re.hi)), im_halves(split(by.im.hi)) {}

    dd_complex operator()(const dd_complex& a) const {
        // re = a.re z.re - a.im z.im, im = a.re z.im + a.im z.re.
        const dd rr = two_product(a.re.hi, z.re.hi, re_halves), ii = two_product(a.im.hi, z.im.hi, im_halves);
        const dd ri = two_product(a.re.hi, z.im.hi, im_halves), ir = two_product(a.im.hi, z.re.hi, re_halves);
        const dd re = two_sum(rr.hi, -ii.hi), im = two_sum(ri.hi, ir.hi);
        const double re_rest = ((rr.lo - ii.lo) + re.lo) + ((a.re.hi * z.re.lo + a.re.lo * z.re.hi) -
                                                             (a.im.hi * z.im.lo + a.im.lo * z.im.hi));
        const double im_rest = ((ri.lo + ir.lo) + im.lo) + ((a.re.hi * z.im.lo + a.re.lo * z.im.hi) +
                                                             (a.im.hi * z.re.lo + a.im.lo * z.re.hi));
        return {fast_two_sum(re.hi, re_rest), fast_two_sum(im.hi, im_rest)};
    }
};

// cos theta + i sin theta for 0 < theta <= pi, by the Taylor series: the
// terms theta^n / n!, each from the one before (one product and one
// division, relative error 2^-98.9 a step, so n 2^-98.9 for term n), until
// a term falls below 2^-120 with n past theta, from where they decrease and
// the rest of each alternating series is smaller than its first term.  The
// terms' errors add to at most theta e^theta 2^-98.9 < 2^-92.7, the
// additions' (at most 60, each 2^-100 of a partial sum below cosh(pi) <
// 12) to less than 2^-90: within 2^-89 in all.
dd_complex unit(dd theta) {
    dd c{1.0, 0.0}, s{0.0, 0.0}, term{1.0, 0.0};
    for (int n = 1;; ++n) {
        term = divide(multiply(term, theta), static_cast<double>(n));
        const dd signed_term = (n / 2) % 2 == 0 ? term : dd{-term.hi, -term.lo};
        if (n % 2 == 0) c = add(c, signed_term);
        else s = add(s, signed_term);
        if (std::fabs(term.hi) < 0x1p-120 && static_cast<double>(n) > theta.hi) break;
    }
    return {c, s};
}

}  // namespace

void prepare_certified(const double* weights, std::int32_t length, double weight_sum, double* phases,
                       certified_tables& window) {
    // theta = 6.283185307 / (L + 1) within 2^-104 theta.  z^b for b < K by
    // turning by z (unit(theta)), z^K one turn further, and z^(a K) by
    // turning by that: each turn adds at most |z~ - z| < 2^-89 (unit) and
    // 2^-98.5 (the product's rounding, of both components) to the distance
    // from the power it stands for, times the steps of z it stands for, so
    // every power z^m the table takes, m <= 2 L < 2^32, is within m 2^-88.9
    // < 2^-56.9 of its true value.  K about sqrt(2 L + 1) takes some
    // 2 sqrt(2 L) turns of double-double, where turning to every power took
    // 2 L + 1 (on Zen 3, 12.8% of a call at length 5,000 over 100,000 bars,
    // against 4.3% for the whole of this function now); the rest of the
    // table is products in double (the error above).
    const double denominator = static_cast<double>(length) + 1.0;
    const dd theta = divide({6.283185307, 0.0}, denominator);
    const std::int64_t entries = 2 * std::int64_t{length} + 1;
    // (Counted up, not from sqrt: the 32-bit DLL imports no sqrt, and this
    // is some sqrt(2 L) steps beside the table's 2 L + 1 entries.)
    std::int64_t fine = 1;
    while (fine * fine < entries) ++fine;
    const turn_by step(unit(theta));
    dd_complex power{{1.0, 0.0}, {0.0, 0.0}};
    for (std::int64_t b = 0; b < fine && b < entries; ++b) {
        phases[2 * b] = power.re.hi;
        phases[2 * b + 1] = power.im.hi;
        power = step(power);
    }
    // power is z^K now.
    const turn_by leap(power);
    dd_complex coarse = power;
    for (std::int64_t first = fine; first < entries; first += fine) {
        const double x_re = coarse.re.hi, x_im = coarse.im.hi;
        const std::int64_t last = entries - first < fine ? entries : first + fine;
        for (std::int64_t m = first; m < last; ++m) {
            const double y_re = phases[2 * (m - first)], y_im = phases[2 * (m - first) + 1];
            const double re = x_re * y_re - x_im * y_im;
            const double im = x_re * y_im + x_im * y_re;
            phases[2 * m] = re > 1.0 ? 1.0 : re < -1.0 ? -1.0 : re;
            phases[2 * m + 1] = im > 1.0 ? 1.0 : im < -1.0 ? -1.0 : im;
        }
        coarse = leap(coarse);
    }
    // The weights against the table's cosines, and the literal sum's
    // largest gamma(n_j) w_j: n_j <= L, so gamma(n_j) w_j <= n_j w_j u / (1
    // - L u), one division for all taps (the products' rounding is among
    // those `up` covers).
    //
    // w - (1 - c) as fl(fl(w - 1) + c): w - 1 is exact for w in [0.5, 2]
    // (Sterbenz) and within u / 2 of it for w in [0, 0.5) (|w - 1| < 1);
    // the sum is exact where w - 1 and -c lie within a factor 2 of each
    // other (the weights as meant, whose difference is a few u), and within
    // u of itself elsewhere, which the factor (1 + 2^-50) covers.  So the
    // true largest difference is at most measured (1 + 2^-50) + u / 2.
    const double n = static_cast<double>(length);
    double measured = 0.0;
    double largest_term = n * weights[0];
    for (std::int32_t j = 0; j < length; ++j) {
        const double w = weights[j];
        const double magnitude = std::fabs((w - 1.0) + phases[2 * (j + 1)]);
        measured = magnitude > measured ? magnitude : measured;
        const double term = (n - static_cast<double>(j) + 1.0) * w;
        largest_term = j > 0 && term > largest_term ? term : largest_term;
    }
    const double sum_rounding = largest_term * u / (1.0 - n * u);
    const double e_c = 5.1 * u;
    const double dw = measured * (1.0 + 0x1p-50) + 0.5 * u + e_c;
    const double e_t = std::sqrt(2.0) * e_c;
    const double weights_term = dw + 2.0 * e_t + e_t * e_t;
    const double fast = gamma(n + 1.0) + gamma(n) + 2.01 * gamma(2.0) + 4.1 * u;
    const double up = 1.0 + 0x1p-40;
    window.phases = phases;
    const double sigma_bound = up / (1.0 - gamma(n + 1.0));
    window.sum_rounding = sum_rounding * sigma_bound;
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
