// How much room a chunk of the laned layout takes: for the plan
// (dispatch/plan.cpp), which sizes the one heap block before anything is
// laid out, and for the driver's chunk layout (driver/chunk_layout.h),
// which lays the block out.  Here, below both, so that the plan needs
// nothing of the driver.
#ifndef QTV_CHUNK_SIZE_H
#define QTV_CHUNK_SIZE_H

#include <cstdint>

#include "tuning.h"

namespace qtv {

// Doubles of one chunk buffer: each lane's run and the length - 1 bars
// before it.
constexpr std::uint64_t chunk_doubles(std::int32_t lanes, std::int32_t run, std::int32_t length) {
    return std::uint64_t{static_cast<std::uint32_t>(lanes)} *
           (std::uint64_t{static_cast<std::uint32_t>(run)} + static_cast<std::uint32_t>(length) - 1);
}

// Rows of several lanes start on the alignment boundary (tuning.h), for
// rows of eight lanes the wider one ...
constexpr std::int32_t row_boundary(std::int32_t lanes) {
    return lanes > 4 ? tuning::wide_row_alignment : tuning::row_alignment;
}

// ... which may take this many doubles after where the buffer could start
// (chunk_layout.h, aligned_rows).
constexpr std::int32_t row_padding(std::int32_t lanes) {
    return lanes > 1 ? row_boundary(lanes) / static_cast<std::int32_t>(sizeof(double)) - 1 : 0;
}

}  // namespace qtv

#endif  // QTV_CHUNK_SIZE_H
