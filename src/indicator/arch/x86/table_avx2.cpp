// The first stage of tables by rows with AVX2, four columns a group
// (kernels/table.h over avx2.h).  Built with -mavx2 on this file only.
#include "arch/x86/avx2.h"
#include "arch/x86/x86_functions.h"
#include "kernels/table.h"

namespace qtv {

void first_stage_table_avx2(const float* high, const float* low, std::ptrdiff_t bar_stride, double factor,
                            double decay, std::int32_t first, std::int32_t rows, std::int32_t groups, double* out,
                            std::ptrdiff_t group_stride, double* states) {
    table_first_stage_of<avx2>(high, low, bar_stride, factor, decay, first, rows, groups, out, group_stride, states);
}

void first_stage_table_doubles_avx2(const double* high, const double* low, std::ptrdiff_t bar_stride,
                                    double factor, double decay, std::int32_t first, std::int32_t rows,
                                    std::int32_t groups, double* out, std::ptrdiff_t group_stride, double* states) {
    table_first_stage_of<avx2>(high, low, bar_stride, factor, decay, first, rows, groups, out, group_stride, states);
}

}  // namespace qtv
