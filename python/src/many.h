// Many histories at once, for the Python package: histories laid end to end
// with their offsets, each computed as the module computes it, over a pool
// of threads (grouping.h puts a frame's rows into such histories).  Plain
// C++ over raw arrays; core.cpp binds it.
#ifndef QTV_PYTHON_MANY_H
#define QTV_PYTHON_MANY_H

#include <algorithm>
#include <cstdint>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "kernels/kernels.h"
#include "segments.h"

namespace qtv_python {

// History k is bars offsets[k] .. offsets[k + 1] - 1 of high and low
// (offsets[0] = 0, nondecreasing, each history at most INT32_MAX bars); or,
// where rows is not null, the rows rows[offsets[k]] .. rows[offsets[k + 1]
// - 1] of high and low, in that order, each row's output in its own place:
// a frame's rows computed in their histories without being moved first.
struct histories {
    const float* high;
    const float* low;
    const std::int64_t* offsets;
    std::int64_t count;
    const std::int64_t* rows = nullptr;
    std::int64_t bars() const { return offsets[count]; }
};

// Every history at each of the lengths: length g of bar i goes to
// output[g x bars + i], the module's value where it writes one and NaN
// elsewhere (where fill; else left as it was, which needs rows null);
// written, where not null, gets 1 and 0 alike.  The (history, length)
// pairs are shared out among `threads` threads (the calling one included);
// where a pair is longer than its share of the work it is cut into
// segments (segments.h) that threads compute at once, so that one long
// history takes many threads too.  Each pair's values are one call's, so
// they are the same for every thread count.  Returns the output bars that
// segments' repairs computed again.
std::int64_t compute_many(const histories& h, const std::int32_t* lengths, std::int64_t length_count, float* output,
                          std::uint8_t* written, int threads, bool fill = true, const segment_tuning& tuning = {});

// The implementation the dispatcher takes for large calls, asked of the CPU
// once for a call of many histories instead of once a history: the bits
// are the same with every implementation.
qtv::implementation large_call_implementation();

// The first output bar of a history of `bars` bars, as the module writes
// it: bar max(1, length) on where it writes any, else none (bars).
std::int64_t first_written(std::int64_t bars, std::int32_t length);

// The marks of bars begin .. end - 1 of a history whose first output bar
// is `from`: NaN before it where fill (out is not read otherwise), and
// where written is not null 0 before it and 1 from it on.
void mark(float* out, std::uint8_t* written, std::int64_t begin, std::int64_t end, std::int64_t from, bool fill);

// work() on `threads` threads at once, the calling one among them; returns
// when all are done.  Each takes its items from a counter it shares, so
// that the threads started do all of it where fewer could be started than
// asked.  An exception out of work() on any thread is rethrown here once
// every thread has ended (the first of them, where several throw): the
// others finish their items meanwhile.
class thread_errors {
public:
    template <class Work>
    void run(const Work& work, std::int64_t t) noexcept {
        try {
            work(t);
        } catch (...) {
            const std::lock_guard<std::mutex> hold(lock_);
            if (!first_) first_ = std::current_exception();
        }
    }
    void rethrow() const {
        if (first_) std::rethrow_exception(first_);
    }

private:
    std::mutex lock_;
    std::exception_ptr first_;
};

template <class Work>
void on_threads(std::int64_t threads, const Work& work) {
    thread_errors errors;
    std::vector<std::thread> pool;
    try {
        pool.reserve(static_cast<std::size_t>(std::max<std::int64_t>(threads - 1, 0)));
        for (std::int64_t t = 1; t < threads; ++t) pool.emplace_back([&errors, &work, t] { errors.run(work, t); });
    } catch (const std::exception&) {
        // No more threads to be had (std::system_error, std::bad_alloc):
        // those started and this one take every item.
    }
    errors.run(work, std::int64_t{0});
    for (std::thread& thread : pool) thread.join();
    errors.rethrow();
}

// A part of the computation done, or std::bad_alloc where its scratch
// block could not be had (qtv::carry_out): a value left unwritten would
// otherwise pass for one computed.
inline void computed(bool done) {
    if (!done) throw std::bad_alloc();
}

}  // namespace qtv_python

#endif  // QTV_PYTHON_MANY_H
