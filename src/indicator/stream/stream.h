// The indicator for a live feed, one bar at a time: the same values, bit
// for bit, that a call over the whole history so far writes for its newest
// bar, from the same weights and the same first stage and window.
#ifndef QTV_STREAM_H
#define QTV_STREAM_H

#include <cstdint>
#include <memory>

namespace qtv {

class stream {
public:
    // Allocates everything it will need (3 x max(length, 0) doubles);
    // updates allocate nothing.  Where the block cannot be had, the stream
    // is not ready() and takes no bar (the library is built without
    // exceptions: nothing here throws).
    explicit stream(std::int32_t length);

    // Whether it holds what it needs: false only where the allocation
    // failed.
    bool ready() const { return length_ < 1 || block_ != nullptr; }

    // Takes the newest bar.  Returns true and sets value where the call
    // over the history so far writes that bar, false where it leaves it as
    // it was (the first bar, and bars before length), or where the stream
    // is not ready().
    bool update(float high, float low, float& value);

    std::int32_t length() const { return length_; }
    std::int64_t bars() const { return bars_; }  // bars taken so far

private:
    std::int32_t length_;
    double factor_;
    double weight_sum_ = 0.0;
    // One block: the weights, then the last length smoothed values, each
    // kept twice (at slot and slot + length), so that the window over them
    // is one contiguous run ending at the newest, as the whole-history
    // window reads it.
    std::unique_ptr<double[]> block_;
    double* weights_ = nullptr;
    double* recent_ = nullptr;
    std::int32_t slot_ = 0;
    std::int64_t bars_ = 0;
    float high_ = 0.0f, low_ = 0.0f;  // the previous bar's prices
    double smoothed_ = 0.0;           // the previous bar's smoothed movement
};

}  // namespace qtv

#endif  // QTV_STREAM_H
