// One fuzz input checked end to end: the bytes decode into the arguments of
// a call, and the module, the computation with each implementation (with
// its parallel lanes and its certified window at other chunk sizes) and the
// literal reference must give the same bits, elements they may not write
// included.
// Shared by the fuzzer and the ordinary suite's regression cases.
#ifndef QTV_FUZZ_CHECK_H
#define QTV_FUZZ_CHECK_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "qtv.h"

namespace qtv_fuzz {

// Layout of an input: 4 bytes length, 1 byte mode, then 8 bytes per bar
// (the bit patterns of high and low).  Mode bits 0-1: output separate, over
// high, over low; bit 2: length taken as is, else folded into
// -1 .. bar_count + 1; bits 3-4: bar_count as decoded, 0, 1 or negated;
// bits 5-7 all set: the bars repeat into a history of several chunks
// (9,000 to 13,095 bars), the folded length kept below 20 (below 150 where
// bit 19 of the length word is set).  Bits 16-18 of the length word choose
// the parallel lanes' chunk size and estimate for one more candidate; the
// certified window is one more, and its bound is checked on every output.
// Returns an empty string when everything agrees, else what differed.
std::string check(const std::uint8_t* data, std::size_t size, QTV_function module);

}  // namespace qtv_fuzz

#endif  // QTV_FUZZ_CHECK_H
