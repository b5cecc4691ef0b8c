// The live feed's batch habit, for the Python package: many bars taken by
// a stream at once.  Plain C++ over raw arrays and the stream's own
// interface; core.cpp binds it.
#ifndef QTV_PYTHON_FEED_H
#define QTV_PYTHON_FEED_H

#include <cstdint>

#include "stream/stream.h"

namespace qtv_python {

// Takes bars high[0 .. bars) and low[0 .. bars) into feed, in order, and
// writes each bar's value to output[i] (NaN where update gives none): the
// same bits, and the same state after, as updates one by one.  A feed
// without bars takes a history of at least two bars in one pass of the
// whole-history computation instead, its state made from the history
// meanwhile.  Returns false only where memory for the feed's own state
// could not be had: then feed holds none of these bars.
bool extend(qtv::stream& feed, const float* high, const float* low, std::int64_t bars, float* output);

}  // namespace qtv_python

#endif  // QTV_PYTHON_FEED_H
