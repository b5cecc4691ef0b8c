// Window kernel in plain C++: one lane per row, for CPUs without a vector
// kernel of their own.
#include "window_blocks.h"

namespace qtv {
namespace {

struct portable {
    using vector = double;
    static constexpr std::int32_t lanes = 1;
    static constexpr int group_rows = 0;
    static vector zero() { return 0.0; }
    static vector broadcast(const double* value) { return *value; }
    static vector load(const double* row) { return *row; }
    static vector add(vector a, vector b) { return a + b; }
    static vector multiply(vector a, vector b) { return a * b; }
    static void narrow_row(float* lane_values, vector sum, vector weight_sum) {
        lane_values[0] = narrow(sum / weight_sum);
    }
};

}  // namespace

void window_portable(const double* rows, const double* weights, std::int32_t length, double weight_sum,
                     std::int32_t positions, std::int32_t outputs, float* output) {
    window_lanes<portable, tuning::portable_block_rows, false>(rows, weights, length, weight_sum, positions, outputs,
                                                               output, static_cast<smoothing*>(nullptr));
}

}  // namespace qtv
