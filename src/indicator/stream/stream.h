// The indicator for a live feed, one bar at a time: the same values, bit
// for bit, that a call over the whole history so far writes for its newest
// bar, from the same weights, the same first stage and the same window.
//
// The window is decided as the whole-history call's certified window
// decides it (stages/certified.h), in streaming form: the bars are cut
// into panes of `length`, each window is a suffix of the pane before
// (whose suffix sums are formed once, when that pane is complete) and a
// prefix of the current one (running sums), so an update costs O(1)
// whatever the length; where the bound leaves the float open the window is
// summed literally, O(length).  Shorter windows are always summed
// literally.
//
// Nothing here throws (the library is built without exceptions): where
// memory cannot be had the stream is not ready(), and a state that cannot
// be restored is refused with a reason.
#ifndef QTV_STREAM_H
#define QTV_STREAM_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "stages/certified.h"

namespace qtv {

class stream {
public:
    // Allocates everything it will need (about 11 x length doubles);
    // updates and revisions allocate nothing.
    explicit stream(std::int32_t length);
    // The state after the bars of a whole history, in one pass (a
    // scratch block of `bars` doubles while it lasts): the same as taking
    // them one by one.
    stream(std::int32_t length, const float* high, const float* low, std::int64_t bars);
    stream(const stream& other);
    stream& operator=(const stream& other) = delete;

    // Whether it holds what it needs: false only where an allocation failed
    // or a state was refused (then it takes no bar and gives no state).
    bool ready() const { return ready_; }

    // Takes the newest bar.  Returns true and sets value where the call
    // over the history so far writes that bar, false where it leaves it as
    // it was (the first bar, and bars before length).
    bool update(float high, float low, float& value);
    // Replaces the newest bar's prices (the bar still forming) and gives
    // its value as update would have: after any revisions the values are
    // those of the history with each bar's last prices.  Needs a bar
    // (bars() > 0): without one it changes nothing and returns false.
    bool revise(float high, float low, float& value);
    // Back to no bars.
    void reset();

    std::int32_t length() const { return length_; }
    std::int64_t bars() const { return bars_; }  // bars taken so far

    // The whole state as bytes, for a checkpoint (stream/state.cpp):
    // state_size() of them, with a format version, the build, the length
    // and a checksum.  A stream that is not ready() has none: 0, and save
    // writes nothing.
    std::size_t state_size() const;
    void save(unsigned char* to) const;
    // The stream of a saved state, continuing with the same bits; a state
    // it refuses leaves it not ready(), refused() telling why.  The weights
    // are this machine's (its cos): the saved phases and bound serve where
    // the saved weights are the same bits, else they are formed again.
    enum class refusal { none, not_a_state, other_version, other_build, damaged, no_memory, inconsistent };
    stream(const unsigned char* state, std::size_t size);
    refusal refused() const { return refused_; }
    // What a refusal means, in words.
    static const char* reason(refusal r);
    // The build a refused state names (other_build): its processor
    // family, byte order and word size, and this build's, in words.
    const char* refused_build() const { return refused_build_; }
    static const char* build();

private:
    stream(std::int32_t length, bool tables);
    void prepare_tables();
    void allocate();
    bool without_window(float high, float low, float& value, bool& written);  // bar 0, or no taps
    void take(float high, float low);           // the first stage and the sums for the newest bar
    void close_pane(const double* rows);        // the suffix sums of the pane just complete
    bool window(float& value) const;             // the newest bar's value, where it has one
    double* ring_at(std::int64_t bar) const;     // the smoothed value of a recent bar (both copies: this one)
    bool consistent() const;                     // the fields read are those of some feed
    // The state's fields in their order, each given to `field` (state.cpp).
    template <class Field>
    bool fields(Field& field);

    std::int32_t length_;
    bool certified_ = false;  // the window by the bound, not always literally
    bool ready_ = false;
    double factor_ = 0.0;
    double weight_sum_ = 0.0;
    // One block: the weights; the last length smoothed values, each kept
    // twice (at slot and slot + length), so that the window over them is
    // one contiguous run ending at the newest; the phases; the pane
    // before's suffix sums, one lane's (stages/certified.h: suffix_doubles)
    // for rows 1 .. length.
    std::unique_ptr<double[]> block_;
    std::size_t block_doubles_ = 0;
    double* weights_ = nullptr;
    double* recent_ = nullptr;
    double* phases_ = nullptr;
    double* suffixes_ = nullptr;
    certified_tables bound_{};
    // The feed so far.
    std::int64_t bars_ = 0;
    float high_ = 0.0f, low_ = 0.0f;                  // the newest bar's prices
    float high_before_ = 0.0f, low_before_ = 0.0f;    // the bar before's
    double smoothed_ = 0.0, smoothed_before_ = 0.0;   // their smoothed movement
    // The current pane's sums up to the newest row, and up to the row
    // before, one lane's (kernels/certified_window.h: certified_sums).
    double prefix_[4] = {}, prefix_before_[4] = {};
    bool suffixes_ready_ = false;                     // a complete pane before the current one
    refusal refused_ = refusal::none;
    char refused_build_[96] = {};
};

}  // namespace qtv

#endif  // QTV_STREAM_H
