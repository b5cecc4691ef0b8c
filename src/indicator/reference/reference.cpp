/*
 * Turns each bar's high and low movement into one signed value, smooths it recursively into a heap
 * buffer, then takes a cosine-weighted average of the last `length` smoothed values as the output.
 */
#include "reference/reference.h"

#include <cmath>
#include <cstdlib>

#include "stages/stages.h"

namespace qtv {

void reference(const float* high, const float* low, std::int32_t length,
               std::int32_t bar_count, float* output) {
    // One double for element 0 even when no bar follows.
    const std::size_t count = bar_count > 1 ? static_cast<std::size_t>(bar_count) : 1;
    double* smoothed = static_cast<double*>(std::malloc(count * sizeof(double)));
    // When the allocation fails, output is left untouched and the caller gets no signal.
    if (smoothed == nullptr) return;
    smoothed[0] = 0.0;
    double indicator = 0.0;

    for (std::int32_t i = 1; i < bar_count; ++i) {
        const double factor = 1.0 / static_cast<double>(length);

        const double up = static_cast<double>(high[i]) - static_cast<double>(high[i - 1]);
        const double down = static_cast<double>(low[i - 1]) - static_cast<double>(low[i]);

        double plus = 0.0;
        double minus = 0.0;
        // Only the larger positive move counts: highs 10 to 12 with lows 9 to 8 give up 2, down 1,
        // so plus 2, minus 0. Ties and NaN leave both zero.
        if (up > down && up > 0.0) {
            plus = up;
        } else if (down > up && down > 0.0) {
            minus = down;
        }

        smoothed[i] = factor * (plus - minus) + (1.0 - factor) * smoothed[i - 1];

        // Elements of output below `length` are never written; from there the oldest tap reads
        // smoothed[i - length + 1], so never the seed at 0.
        if (i >= length) {
            double weighted_sum = 0.0;
            double weight_sum = 0.0;
            for (std::int32_t j = 1; j <= length; ++j) {
                const double angle = (angle_step * static_cast<double>(j)) /
                                     (static_cast<double>(length) + 1.0);
                const double weight = 1.0 - std::cos(angle);
                weighted_sum = weighted_sum + weight * smoothed[i - j + 1];
                weight_sum = weight_sum + weight;
            }
            // A zero or NaN weight sum keeps the previous value.
            if (weight_sum < 0.0 || weight_sum > 0.0) indicator = weighted_sum / weight_sum;
            output[i] = narrow(indicator);
        }
    }
    std::free(smoothed);
}

}  // namespace qtv
