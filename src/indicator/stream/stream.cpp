// The live feed: a bar at a time, the whole history's first stage and the
// certified window's sums and decision at one lane (kernels/
// certified_window.h).  The saved state's format is state.cpp's.
//
// Every floating-point operation runs in the call's environment
// (driver/fp_environment.h), as the whole-history call's do: the factor
// 1 / length and the weights, the tables and the bound, the first stage,
// the sums and the decision.  A host that rounds upward would otherwise
// give another factor and other values; one that unmasks exceptions would
// see a division by zero (length 0) or an inexact result (any other).
#include "stream/stream.h"

#include <cmath>
#include <cstring>
#include <new>

#include "driver/fp_environment.h"
#include "kernels/certified_window.h"
#include "kernels/op_set.h"
#include "stages/stages.h"
#include "tuning.h"

namespace qtv {
namespace {

// The certified window's operations at one lane (kernels/certified_window.h
// lists them): standard C++ doubles, so that a decided value is a float.
struct one_lane {
    using vector = double;
    using floats = float;
    static constexpr std::int32_t lanes = 1;
    static vector zero() { return 0.0; }
    static vector broadcast(double value) { return value; }
    static vector load(const double* values) { return *values; }
    static void store(double* values, vector v) { *values = v; }
    static vector add(vector a, vector b) { return a + b; }
    static vector subtract(vector a, vector b) { return a - b; }
    static vector multiply(vector a, vector b) { return a * b; }
    static floats to_floats(vector v) { return narrow(v); }
    static void store_floats(float* values, floats f) { *values = f; }
    static vector magnitude(vector v) { return std::fabs(v); }
    static int same_bits(floats a, floats b) { return std::memcmp(&a, &b, sizeof a) == 0; }
    static int less(vector a, vector b) { return a < b; }
    static int equal(vector a, vector b) { return a == b; }
    static void store_lanes(float* at, std::ptrdiff_t, floats f) { *at = f; }
};
using sums = certified_sums<one_lane>;

}  // namespace

// Doubles of the block for a length: weights, the ring (twice), and where
// the window is certified its phases and one pane's suffix sums.
static std::size_t doubles_for(std::int32_t length, bool certified) {
    const auto n = static_cast<std::size_t>(length);
    return 3 * n + (certified ? phase_doubles(length) + suffix_doubles(length, 1) : 0);
}

void stream::allocate() {
    if (length_ < 1) {
        ready_ = true;
        return;
    }
    block_doubles_ = doubles_for(length_, certified_);
    // Zeros, so that a state holds nothing left from before.
    block_.reset(new (std::nothrow) double[block_doubles_]());
    if (block_ == nullptr) return;
    const auto n = static_cast<std::size_t>(length_);
    weights_ = block_.get();
    recent_ = weights_ + n;
    if (certified_) {
        phases_ = recent_ + 2 * n;
        suffixes_ = phases_ + phase_doubles(length_);
    }
    ready_ = true;
}

stream::stream(std::int32_t length) : stream(length, true) {}

stream::stream(std::int32_t length, bool tables)
    : length_(length), certified_(length >= tuning::stream_certified_shortest_length) {
    allocate();
    if (!ready_ || length_ < 1) return;
    const default_fp_environment environment;
    factor_ = 1.0 / static_cast<double>(length_);
    hann_weights(length_, weights_);
    weight_sum_ = weight_sum(weights_, length_);
    bound_.phases = phases_;
    bound_.suffixes = suffixes_;
    bound_.suffix_rows = length_;
    if (tables) prepare_tables();
}

void stream::prepare_tables() {
    if (!certified_) return;
    const default_fp_environment environment;
    prepare_certified(weights_, length_, weight_sum_, phases_, bound_);
    bound_.suffixes = suffixes_;
    bound_.suffix_rows = length_;
}

stream::stream(const stream& other)
    : length_(other.length_), certified_(other.certified_), factor_(other.factor_), weight_sum_(other.weight_sum_),
      bound_(other.bound_), bars_(other.bars_), high_(other.high_), low_(other.low_), high_before_(other.high_before_),
      low_before_(other.low_before_), smoothed_(other.smoothed_), smoothed_before_(other.smoothed_before_),
      suffixes_ready_(other.suffixes_ready_) {
    std::memcpy(prefix_, other.prefix_, sizeof prefix_);
    std::memcpy(prefix_before_, other.prefix_before_, sizeof prefix_before_);
    if (!other.ready_) return;
    allocate();
    if (!ready_ || length_ < 1) return;
    std::memcpy(block_.get(), other.block_.get(), block_doubles_ * sizeof(double));
    bound_.phases = phases_;
    bound_.suffixes = suffixes_;
}

double* stream::ring_at(std::int64_t bar) const {
    return recent_ + static_cast<std::size_t>((bar - 1) % length_);
}

// Whether the fields read are those some feed of bars_ bars leaves.  The
// checksum proves no more than that the bytes are as written, and anyone
// who edits a state can form it again: a count of bars that the saved ring
// and sums cannot be of is never taken, nor a smoothed value or a sum that
// the saved prices and ring do not give.  What can be formed again is
// formed again, in the order the feed formed it, and held bit for bit
// against the saved value; the suffix sums of rows the ring no longer
// holds serve no window after this one and are left as they are.
bool stream::consistent() const {
    const auto same = [](const double* a, const double* b, std::size_t count) {
        return std::memcmp(a, b, count * sizeof(double)) == 0;
    };
    const double zeros[4] = {};
    const auto zero = [&](double value) { return same(&value, zeros, 1); };
    if (bars_ < 0 || suffixes_ready_ != (certified_ && bars_ >= std::int64_t{length_} + 2) ||
        ((bars_ < 2 || length_ < 1) && !(zero(smoothed_) && zero(smoothed_before_))) ||
        (bars_ == 2 && !zero(smoothed_before_)) ||
        (!certified_ && !(same(prefix_, zeros, 4) && same(prefix_before_, zeros, 4)))) {
        return false;
    }
    if (length_ < 1) return true;
    // The ring: each value twice, the bars not yet taken empty, the newest
    // two the smoothed values saved beside it.
    const auto n = static_cast<std::size_t>(length_);
    const std::int64_t taken = bars_ > 1 ? bars_ - 1 : 0;
    for (std::size_t i = 0; i < n; ++i) {
        const bool empty = taken < length_ && static_cast<std::int64_t>(i) >= taken;
        if (!same(&recent_[i], &recent_[i + n], 1) || (empty && !zero(recent_[i]))) return false;
    }
    if ((bars_ >= 2 && !same(ring_at(bars_ - 1), &smoothed_, 1)) ||
        (bars_ >= 3 && length_ >= 2 && !same(ring_at(bars_ - 2), &smoothed_before_, 1))) {
        return false;
    }
    if (bars_ < 2) return true;
    const default_arithmetic_environment environment;
    // The newest smoothed value, from the two bars' prices and the value
    // before, as take() formed it.
    const float highs[2] = {high_before_, high_}, lows[2] = {low_before_, low_};
    double smoothed = 0.0;
    smooth_movement(highs, lows, factor_, smoothed_before_, 1, 2, &smoothed, 1);
    if (!same(&smoothed, &smoothed_, 1)) return false;
    if (!certified_) return true;
    // The current pane's sums, its rows 0 .. t at the ring's slots 0 .. t;
    // the pane before's suffix sums from row t + 1 on, whose rows are
    // still the ring's slots t + 1 .. length - 1 (and none before the
    // first pane is complete).
    const auto t = static_cast<std::ptrdiff_t>((bars_ - 2) % length_);
    sums prefix = sums::zero();
    for (std::ptrdiff_t r = 0; r < t; ++r) prefix.add(recent_[r], phases_, r);
    double formed[4];
    prefix.store(formed);
    if (!same(formed, prefix_before_, 4)) return false;
    prefix.add(recent_[t], phases_, t);
    prefix.store(formed);
    if (!same(formed, prefix_, 4)) return false;
    sums suffix = sums::zero();
    for (std::ptrdiff_t r = length_; r > t; --r) {
        if (r < length_) suffix.add(recent_[r], phases_, r);
        suffix.store(formed);
        if (!same(formed, suffixes_ready_ ? suffixes_ + 4 * (r - 1) : zeros, 4)) return false;
    }
    return true;
}

void stream::reset() {
    if (length_ > 0 && block_ != nullptr) {
        // The ring and the suffix sums as a new stream's.
        std::memset(recent_, 0, 2 * static_cast<std::size_t>(length_) * sizeof(double));
        if (certified_) std::memset(suffixes_, 0, suffix_doubles(length_, 1) * sizeof(double));
    }
    bars_ = 0;
    high_ = low_ = high_before_ = low_before_ = 0.0f;
    smoothed_ = smoothed_before_ = 0.0;
    std::memset(prefix_, 0, sizeof prefix_);
    std::memset(prefix_before_, 0, sizeof prefix_before_);
    suffixes_ready_ = false;
}

void stream::close_pane(const double* rows) {
    // The pane just complete, its row t at rows[t]: the suffix sums the
    // next pane's windows take, as the certified kernel forms the pane
    // before's.
    certified_suffixes<one_lane>(rows, phases_, length_, 0, length_, suffixes_);
    suffixes_ready_ = true;
}

void stream::take(float high, float low) {
    // The first stage for the newest bar, from the bar before: the whole
    // history's arithmetic over a history of two bars.
    high_ = high;
    low_ = low;
    const float highs[2] = {high_before_, high_}, lows[2] = {low_before_, low_};
    smoothed_ = smooth_movement(highs, lows, factor_, smoothed_before_, 1, 2, &smoothed_, 1);
    const std::int64_t bar = bars_ - 1;
    double* slot = ring_at(bar);
    slot[0] = smoothed_;
    slot[length_] = smoothed_;
    if (certified_) {
        sums sum = sums::load(prefix_before_);
        sum.add(smoothed_, phases_, static_cast<std::ptrdiff_t>((bar - 1) % length_));
        sum.store(prefix_);
    }
}

bool stream::without_window(float high, float low, float& value, bool& written) {
    if (bars_ > 1 && length_ >= 1) return false;
    high_ = high;
    low_ = low;
    // Bar 0 has no value; with no taps the weight sum stays 0.0 and every
    // bar after it keeps the initial value (the smoothed series cannot
    // reach it).
    written = bars_ > 1;
    if (written) value = 0.0f;
    return true;
}

bool stream::update(float high, float low, float& value) {
    if (!ready_) return false;
    const std::int64_t bar = bars_++;
    high_before_ = high_;
    low_before_ = low_;
    bool written;
    if (without_window(high, low, value, written)) return written;
    const default_arithmetic_environment environment;
    smoothed_before_ = smoothed_;
    if (certified_) {
        // A new pane: the one before is complete, its row t at the
        // ring's slot t.
        const bool pane_starts = (bar - 1) % length_ == 0;
        if (pane_starts && bar > 1) close_pane(recent_);
        if (pane_starts) std::memset(prefix_before_, 0, sizeof prefix_before_);
        else std::memcpy(prefix_before_, prefix_, sizeof prefix_);
    }
    take(high, low);
    return window(value);
}

bool stream::revise(float high, float low, float& value) {
    if (!ready_ || bars_ == 0) return false;
    bool written;
    if (without_window(high, low, value, written)) return written;
    const default_arithmetic_environment environment;
    take(high, low);
    return window(value);
}

bool stream::window(float& value) const {
    const std::int64_t bar = bars_ - 1;
    if (bar < length_) return false;
    const double* newest = ring_at(bar) + length_;
    if (certified_) {
        // The certified kernel's decision at one lane: the prefix of this
        // pane, the suffix of the pane before (row t + 1 on, at slot t).
        const auto t = static_cast<std::ptrdiff_t>((bar - 1) % length_);
        const sums suffix = suffixes_ready_ && (bar - 1) / length_ > 0 ? sums::load(suffixes_ + 4 * t) : sums::zero();
        const certified_decision<one_lane>::output decided =
            certified_decision<one_lane>(bound_, length_)(sums::load(prefix_), suffix, t);
        if (decided.decided) {
            value = decided.value;
            return true;
        }
    }
    value = window_output(newest, 1, weights_, length_, weight_sum_);
    return true;
}

stream::stream(std::int32_t length, const float* high, const float* low, std::int64_t bars) : stream(length) {
    if (!ready_ || bars <= 0) return;
    bars_ = bars;
    high_ = high[bars - 1];
    low_ = low[bars - 1];
    if (bars >= 2) {
        high_before_ = high[bars - 2];
        low_before_ = low[bars - 2];
    }
    if (length_ < 1 || bars < 2) return;
    // The smoothed movement of every bar in one pass, bar 0's 0.0 first.
    double* smoothed = new (std::nothrow) double[static_cast<std::size_t>(bars)];
    if (smoothed == nullptr) {
        ready_ = false;
        return;
    }
    {
        const default_arithmetic_environment environment;
        smoothed[0] = 0.0;
        // In pieces of 32-bit counts of bars.
        double previous = 0.0;
        for (std::int64_t begin = 1; begin < bars;) {
            const std::int64_t end = bars - begin > (std::int64_t{1} << 30) ? begin + (std::int64_t{1} << 30) : bars;
            const std::int64_t offset = begin - 1;
            previous = smooth_movement(high + offset, low + offset, factor_, previous, 1,
                                       static_cast<std::int32_t>(end - offset), smoothed + begin, 1);
            begin = end;
        }
        smoothed_ = smoothed[bars - 1];
        smoothed_before_ = smoothed[bars - 2];
        // The ring: the last length bars (from bar 1 on).
        for (std::int64_t bar = bars - length_ > 1 ? bars - length_ : 1; bar < bars; ++bar) {
            double* slot = ring_at(bar);
            slot[0] = smoothed[bar];
            slot[length_] = smoothed[bar];
        }
        if (certified_) {
            // The sums as the updates would have left them: the pane
            // before's suffix sums, and the current pane's prefix up to the
            // row before the newest, then the newest.
            const std::int64_t newest = bars - 1;
            const std::int64_t pane = (newest - 1) / length_;
            const auto row = static_cast<std::ptrdiff_t>((newest - 1) % length_);
            const double* const pane_first = smoothed + 1 + pane * length_;  // row 0's value
            if (pane > 0) close_pane(pane_first - length_);
            sums sum = sums::zero();
            for (std::ptrdiff_t t = 0; t < row; ++t) sum.add(pane_first[t], phases_, t);
            sum.store(prefix_before_);
            sum.add(smoothed[newest], phases_, row);
            sum.store(prefix_);
        }
    }
    delete[] smoothed;
}

}  // namespace qtv
