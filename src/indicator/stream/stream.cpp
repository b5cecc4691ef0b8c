#include "stream/stream.h"

#include <new>

#include "driver/fp_environment.h"
#include "stages/stages.h"

namespace qtv {

stream::stream(std::int32_t length) : length_(length), factor_(1.0 / static_cast<double>(length)) {
    if (length_ < 1) return;
    const auto count = static_cast<std::size_t>(length_);
    // The recent values are all written before the window reads them.
    block_.reset(new (std::nothrow) double[3 * count]);
    if (block_ == nullptr) return;
    weights_ = block_.get();
    recent_ = weights_ + count;
    const default_fp_environment environment;
    hann_weights(length_, weights_);
    weight_sum_ = weight_sum(weights_, length_);
}

bool stream::update(float high, float low, float& value) {
    if (!ready()) return false;
    const std::int64_t bar = bars_++;
    if (bar == 0) {
        high_ = high;
        low_ = low;
        return false;
    }
    if (length_ < 1) {
        // No taps: the weight sum stays 0.0 and every bar keeps the initial
        // value.  The smoothed series cannot reach it.
        value = 0.0f;
        return true;
    }
    const default_arithmetic_environment environment;
    // The first stage for this bar, from the previous one: the whole
    // history's arithmetic over a history of two bars.
    const float highs[2] = {high_, high}, lows[2] = {low_, low};
    high_ = high;
    low_ = low;
    smoothed_ = smooth_movement(highs, lows, factor_, smoothed_, 1, 2, &smoothed_, 1);
    recent_[static_cast<std::size_t>(slot_)] = smoothed_;
    recent_[static_cast<std::size_t>(slot_) + static_cast<std::size_t>(length_)] = smoothed_;
    const double* newest = recent_ + slot_ + length_;
    slot_ = slot_ + 1 == length_ ? 0 : slot_ + 1;
    if (bar < length_) return false;
    window_scalar(newest, weights_, length_, weight_sum_, 0, 1, &value);
    return true;
}

}  // namespace qtv
