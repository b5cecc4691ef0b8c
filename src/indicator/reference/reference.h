// The indicator computed literally: one cosine per tap per output bar, every
// step in the order the definition gives.  Slow on purpose; the tests, the
// benchmarks and the fuzzer hold every fast version against it.
#ifndef QTV_REFERENCE_H
#define QTV_REFERENCE_H

#include <cstdint>

namespace qtv {

void reference(const float* high, const float* low, std::int32_t length,
               std::int32_t bar_count, float* output);

}  // namespace qtv

#endif  // QTV_REFERENCE_H
