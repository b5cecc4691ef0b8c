// The exported entry: forwards the five arguments unchanged.
#include "qtv.h"

#include "driver/compute.h"

// Hosts built by other compilers may call with the stack aligned to 4 bytes
// only; realign on entry so that the kernels' 16-byte spills stay valid.
#if defined(__i386__) && defined(__GNUC__)
#define QTV_REALIGN_STACK __attribute__((force_align_arg_pointer))
#else
#define QTV_REALIGN_STACK
#endif

extern "C" QTV_EXPORT QTV_REALIGN_STACK void QTV_CALL QTV(const float* high, const float* low,
                                                          int32_t length, int32_t bar_count,
                                                          float* output) {
    qtv::compute(high, low, length, bar_count, output);
}
