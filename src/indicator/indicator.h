// The indicator computation: plain functions over raw arrays.
//
// compute() is what the exported QTV forwards to.  The pieces below it are
// declared here so that the tests, the benchmarks and the fuzzer can call each
// stage and each instruction-set implementation directly.
#ifndef QTV_INDICATOR_H
#define QTV_INDICATOR_H

#include <array>
#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
#define QTV_X86 1
#endif

namespace qtv {

// The whole call: same arguments, same contract as QTV.
void compute(const float* high, const float* low, std::int32_t length,
             std::int32_t bar_count, float* output);

// A full turn in radians as the indicator defines it: a degree-to-radian
// factor slightly below pi/180, times 360.  About 2.9e-11 relatively short of
// 2*pi; the window weights depend on that shortfall, so it is kept.
constexpr double angle_step = 0.017453292519444445 * 360.0;
static_assert(angle_step == 6.283185307, "angle step must be the double 6.283185307");

// weights[j - 1] = 1 - cos(angle_step * j / (length + 1)) for j = 1 .. length.
void hann_weights(std::int32_t length, double* weights);

// The weights added in tap order, starting from 0.0.
double weight_sum(const double* weights, std::int32_t length);

// Double to float, rounding to nearest; beyond the float range an infinity of
// the same sign, a NaN stays a NaN.  Defined for every input, unlike a plain
// conversion of an out-of-range value.
float narrow(double value);

// First stage for bars begin .. end - 1 (begin >= 1): the signed directional
// movement of each bar, smoothed with the given factor, starting from
// `previous` (the smoothed movement of bar begin - 1).  Bar begin + k goes to
// smoothed[k * stride]; returns the last bar's value.  Reads the prices of
// bars begin - 1 .. end - 1.
double smooth_movement(const float* high, const float* low, double factor, double previous,
                       std::int32_t begin, std::int32_t end, double* smoothed,
                       std::ptrdiff_t stride);

// The first stage without its recurrence: factor x (plus movement - minus
// movement) of bars begin .. end - 1, bar begin + k to scaled[k * stride].
// smooth_movement's value for a bar is this plus (1 - factor) times the
// value of the bar before.
void scaled_movement(const float* high, const float* low, double factor, std::int32_t begin,
                     std::int32_t end, double* scaled, std::ptrdiff_t stride);

// Second stage on the whole smoothed series, bar by bar, for output bars
// begin .. end - 1 (length >= 1, smoothed[begin - length + 1] the first
// value read): output[i] = narrow(sum_j weights[j] * smoothed[i - j] /
// weight_sum), the sum taken in tap order j = 0 .. length - 1 from 0.0.  The
// plain statement of what every kernel below computes.
void window_scalar(const double* smoothed, const double* weights,
                   std::int32_t length, double weight_sum, std::int32_t begin,
                   std::int32_t end, float* output);

// The first stage's recurrence over a chunk that holds scaled movement (as
// scaled_movement lays it out), for a window kernel to take a few bars at a
// time between its tap groups: the recurrence's latency (a dependent
// multiply and add per bar) then hides under the window's arithmetic
// instead of adding to it.  The values are lane columns of `run` rows,
// `stride` doubles apart; `next` is the next bar's value, and each value is
// replaced by value + decay x previous, bar after bar.
struct smoothing {
    double* next;
    std::ptrdiff_t stride;
    std::int32_t run;
    std::int32_t left_in_lane;
    std::int32_t remaining;  // bars still to smooth
    double decay;
    double previous;
};

// The recurrence over a chunk that holds scaled movement in its run rows,
// every lane at once, in place, a row at a time: each lane's value is
// replaced by value + decay x the lane's value of the row before, state
// holding those for the row before next.  A window kernel takes it a few
// rows at a time between its tap groups, as it takes smoothing.
//
// Completed at once (smooth_rows, not inside a window), a long run goes as
// two chains side by side, half the latency: the second from an estimate
// of each lane's value at the row before it (as a lane's start), which
// split_starts receives; split is that row's index in the run (0: one
// chain), for finish_parallel to hold against the first chain's value.
struct lane_smoothing {
    double* next;
    std::int32_t remaining;  // rows still to smooth
    double decay;
    double state[4];
    std::int32_t run;               // rows in all
    std::int32_t lookback, warmup;  // the estimate's, for a second chain
    std::int32_t split;
    double split_starts[4];
};

// A window kernel over one chunk of the laned layout of window_blocks.h:
// `lanes` runs of `positions` output bars side by side, row r of lane l at
// rows[r * lanes + l], rows 0 .. positions + length - 2.  Output m of lane l
// goes to output[l * positions + m] when that index is below `outputs`.
// Every kernel gives window_scalar's bits.
using chunk_window = void (*)(const double* rows, const double* weights, std::int32_t length,
                              double weight_sum, std::int32_t positions, std::int32_t outputs,
                              float* output);

// The same, completing `next` (the following chunk's recurrence) on the way.
using chunk_window_smoothing = void (*)(const double* rows, const double* weights, std::int32_t length,
                                        double weight_sum, std::int32_t positions, std::int32_t outputs,
                                        float* output, smoothing& next);
using chunk_window_lanes = void (*)(const double* rows, const double* weights, std::int32_t length,
                                    double weight_sum, std::int32_t positions, std::int32_t outputs, float* output,
                                    lane_smoothing& next);

// The window decided by a bound where it can be, the literal sum where not
// (certified.h); the same bits.  Returns the number of outputs it took
// literally.
struct certified_window;
using chunk_window_certified = std::int32_t (*)(const double* rows, const double* weights, std::int32_t length,
                                                double weight_sum, std::int32_t positions, std::int32_t outputs,
                                                float* output, const certified_window& window);

// scaled_movement with an instruction set of its own.
using movement_stage = void (*)(const float* high, const float* low, double factor, std::int32_t begin,
                                std::int32_t end, double* scaled, std::ptrdiff_t stride);

// The scaled movement of a chunk whose lanes all lie within the history,
// straight into its run rows: lane l's row r is bar first + l x run + r.
using chunk_movement = void (*)(const float* high, const float* low, double factor, std::int32_t first,
                                std::int32_t run, double* rows);

// Readies the recurrence over the run rows (head .. head + run - 1) of a
// chunk that holds scaled movement: lane 0 starts from `previous`, each
// other lane from an estimate of the lane before's last value (lookback
// terms of the unrolled recurrence, then warmup rows of the recurrence
// itself), which starts[lane] receives.  A lane is exact where its start
// has the bits of the lane before's exact last value; where not,
// repair_smoothed makes it so.
using lane_start = void (*)(double* rows, std::int32_t head, std::int32_t run, double decay, double previous,
                            std::int32_t lookback, std::int32_t warmup, lane_smoothing& pending, double* starts);

// Completes a lane_smoothing.
using lane_rows = void (*)(lane_smoothing& pending);

// The recurrence again from the exact `previous` over bars begin .. end - 1,
// whose smoothed values hold what a lane computed from another start: bar by
// bar, until a value has the bits already there, from where the two agree
// for good (the same state and the same inputs give the same values).
// Returns the number of values written.
std::int32_t repair_smoothed(const float* high, const float* low, double factor, double previous, std::int32_t begin,
                             std::int32_t end, double* smoothed, std::ptrdiff_t stride);

// One way of computing a call, named, with what it needs of the CPU.
struct implementation {
    const char* name;
    bool (*supported)();  // null: every CPU this build runs on has it
    std::int32_t lanes;   // output runs per chunk, one per vector lane
    chunk_window window;
    // Where the scaled movement costs little against the recurrence it lets
    // the window hide: the window that smooths the next chunk on the way,
    // and that movement.  Null for both elsewhere: the stages take turns.
    chunk_window_smoothing window_smoothing;
    movement_stage movement;
    // Where the lanes' recurrences can run side by side: the first stage of
    // a chunk in parallel, its movement formed a row at a time, and the
    // window that completes the next chunk's lanes on the way.  Null for
    // all elsewhere.
    chunk_movement scaled_rows;
    lane_start start_lanes;
    lane_rows smooth_rows;
    chunk_window_lanes window_lanes;
    // The certified window, where there is one (null elsewhere).
    chunk_window_certified window_certified;
};

#if defined(QTV_X86)
constexpr std::size_t implementation_count = 3;
// The CPU has AVX2 and the operating system saves the AVX registers.
bool cpu_supports_avx2();
#else
constexpr std::size_t implementation_count = 1;
#endif

// Every implementation this build has, fastest first; the last is the
// portable one, which needs nothing and always fits.
std::array<implementation, implementation_count> implementations();

// The first implementation, in list order, that the CPU runs, for a call
// with this much window work (output bars x taps).  Below
// tuning::avx2_work_threshold only those that need no question to the CPU
// are considered, and the CPU is not asked.
implementation choose_implementation(const implementation* list, std::size_t count, std::int64_t work);

// The laned layout in chunks (window_blocks.h describes a chunk's rows).
// A chunk's output bars start at bar `first` and are cut into one run of
// `run` bars per lane; row length - 1 + m of lane l holds bar
// first + l x run + m, and rows 0 .. length - 2 of lane l the bars before its
// run, which are the last rows of lane l - 1 (the last rows of the previous
// chunk's last lane for lane 0).  Rows past the last bar hold 0.0.
class chunk_layout {
public:
    struct chunk {
        double* rows;         // lanes x (run + length - 1) doubles, row by row
        std::int64_t first;   // first output bar; 64 bits, as the bar after a chunk may pass 2^31 - 1
        std::int32_t run;     // output rows per lane; 0 past the last bar
    };

    // positions: the run of a full chunk, at least 1.
    chunk_layout(std::int32_t lanes, std::int32_t length, std::int32_t bar_count, std::int32_t positions);

    chunk first(double* rows) const;                           // the chunk from bar length on
    chunk after(const chunk& previous, double* rows) const;    // the chunk after it, in rows

    // The first chunk's lane 0 head: bars 1 .. length - 1 smoothed from bar
    // 0's 0.0.  Returns the last one's value.
    double smooth_head(const chunk& c, const float* high, const float* low, double factor) const;
    // Both stages for every lane's run, from `previous` (the bar before the
    // chunk's first run); returns the chunk's last bar's value.
    double smooth(const chunk& c, const float* high, const float* low, double factor, double previous) const;
    // The scaled movement of every lane's run, and the recurrence that turns
    // it into the smoothed movement, from `previous`, for a window kernel to
    // complete.
    smoothing scale(const chunk& c, movement_stage movement, const float* high, const float* low,
                    double factor, double previous) const;
    // Both stages for every lane's run at once: the scaled movement and the
    // lanes' starts (kernel.start_lanes) ...
    lane_smoothing start_parallel(const chunk& c, const implementation& kernel, const float* high, const float* low,
                                  double factor, double previous, std::int32_t lookback, std::int32_t warmup,
                                  double* starts) const;
    // ... then, once the recurrence is complete, each lane held against the
    // lane before and repaired where it differs.  Returns the chunk's last
    // bar's value, and in done what the repairs took.
    struct repairs {
        std::int32_t values = 0;      // values computed again
        bool lane_never_met = false;  // a repair ran to its lane's end
    };
    double finish_parallel(const chunk& c, const float* high, const float* low, double factor, double previous,
                           const double* starts, const lane_smoothing& pending, repairs& done) const;
    // The two with the recurrence in between (kernel.smooth_rows).
    double smooth_parallel(const chunk& c, const implementation& kernel, const float* high, const float* low,
                           double factor, double previous, std::int32_t lookback, std::int32_t warmup,
                           repairs& done) const;
    // Once a chunk's runs are final: each lane's head from the lane before.
    void link_heads(const chunk& c) const;
    // The next chunk's lane 0 head from this chunk's last lane (rows may be
    // the same buffer: the head rows are copied before they are overwritten).
    void carry_head(const chunk& from, const chunk& to) const;

private:
    double* row(const chunk& c, std::int32_t lane, std::int32_t r) const;
    template <class Stage>
    std::int32_t fill(const chunk& c, Stage stage) const;
    void copy_head(const chunk& from, std::int32_t from_lane, const chunk& to, std::int32_t to_lane) const;

    std::int32_t lanes_, length_, bar_count_, positions_;
};

// How one call is computed.  plan_call makes every choice of path: the
// argument edges, storage sharing, the implementation, the chunk size and
// the number of chunk buffers.
struct plan {
    enum class route {
        nothing,     // no output bar: nothing read, nothing written, no block
        zeros,       // length <= 0: output bars 1 .. bar_count - 1 become 0.0
        bar_by_bar,  // output shares storage with the prices
        laned,       // chunks of the laned layout
    };
    route path;
    implementation kernel;    // laned: the one that computes the chunks
    std::int32_t positions;   // laned: output rows per lane of a full chunk
    bool overlapped;          // laned: two chunk buffers, the next chunk smoothed inside the window
    std::size_t block_doubles;  // the one heap block
    bool parallel = false;      // laned: chunks smoothed in parallel lanes (kernel.start_lanes)
    std::int32_t lookback = 0, warmup = 0;  // for start_lanes
    bool certified = false;     // laned: windows by kernel.window_certified (block_doubles counts its space)
};

// forced: the implementation to use in place of the dispatcher's choice
// (null for none); where its lanes do not fit the history, the portable
// one computes the call.
plan plan_call(const implementation* forced, const float* high, const float* low, std::int32_t length,
               std::int32_t bar_count, const float* output);

// The laned route with chunks of `positions` rows (at least 1), two buffers
// where `overlapped` and the kernel has a window that smooths, the
// certified window where `certified` and the kernel has one; block_doubles
// counts what that needs.  plan_call's choice, or the tests' other sizes.
plan laned_plan(const implementation& kernel, std::int32_t length, std::int32_t positions, bool overlapped,
                bool certified = false);

// Computes the call as planned.
void carry_out(const plan& p, const float* high, const float* low, std::int32_t length, std::int32_t bar_count,
               float* output);

// The whole call with a given implementation (the benchmarks and the tests
// hold each one to the whole contract this way).
void compute_with(const implementation& kernel, const float* high, const float* low, std::int32_t length,
                  std::int32_t bar_count, float* output);

// The implementations' own entry points, for the list above.
void window_portable(const double* rows, const double* weights, std::int32_t length, double weight_sum,
                     std::int32_t positions, std::int32_t outputs, float* output);
#if defined(QTV_X86)
void window_sse2(const double* rows, const double* weights, std::int32_t length, double weight_sum,
                 std::int32_t positions, std::int32_t outputs, float* output);
void window_avx2(const double* rows, const double* weights, std::int32_t length, double weight_sum,
                 std::int32_t positions, std::int32_t outputs, float* output);
void window_avx2_smoothing(const double* rows, const double* weights, std::int32_t length, double weight_sum,
                           std::int32_t positions, std::int32_t outputs, float* output, smoothing& next);
void scaled_movement_avx2(const float* high, const float* low, double factor, std::int32_t begin,
                          std::int32_t end, double* scaled, std::ptrdiff_t stride);
void start_lanes_avx2(double* rows, std::int32_t head, std::int32_t run, double decay, double previous,
                      std::int32_t lookback, std::int32_t warmup, lane_smoothing& pending, double* starts);
void smooth_rows_avx2(lane_smoothing& pending);
void window_avx2_lanes(const double* rows, const double* weights, std::int32_t length, double weight_sum,
                       std::int32_t positions, std::int32_t outputs, float* output, lane_smoothing& next);
std::int32_t window_certified_avx2(const double* rows, const double* weights, std::int32_t length, double weight_sum,
                                   std::int32_t positions, std::int32_t outputs, float* output,
                                   const certified_window& window);
void scaled_rows_avx2(const float* high, const float* low, double factor, std::int32_t first, std::int32_t run,
                      double* rows);
#endif

}  // namespace qtv

#endif  // QTV_INDICATOR_H
