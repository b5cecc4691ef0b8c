// The extension module qtv._core: the computation and the live feed, for
// the Python package around it.  Arguments arrive checked and converted
// (qtv/__init__.py); what is checked here again keeps the C++ contract
// whatever calls it.
#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/vector.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <new>
#include <optional>
#include <vector>

#include "arrow.h"
#include "driver/compute.h"
#include "feed.h"
#include "grouping.h"
#include "many.h"
#include "stages/stages.h"
#include "stream/stream.h"
#include "wide.h"

namespace nb = nanobind;
using namespace nb::literals;

namespace {

using prices = nb::ndarray<const float, nb::ndim<1>, nb::c_contig, nb::device::cpu>;
using values = nb::ndarray<float, nb::ndim<1>, nb::c_contig, nb::device::cpu>;

// The bars of high and low (and out, where given), which must have one
// length that a 32-bit count holds.
std::int32_t bar_count(const prices& high, const prices& low, const values* out) {
    // The count is kept as size_t until the limit test further down, so an array longer than
    // 2147483647 elements is refused rather than wrapped to a small or negative bar count by the
    // cast.
    const std::size_t bars = high.shape(0);
    // A null out means the caller has no output array yet, as in compute_new, and then just the
    // two price arrays are compared. Passing the pointer also selects which message is raised.
    if (low.shape(0) != bars || (out != nullptr && out->shape(0) != bars)) {
        throw nb::value_error(out != nullptr ? "high, low and out must have one length" : "high and low must have one length");
    }
    if (bars > static_cast<std::size_t>(INT32_MAX)) throw nb::value_error("more bars than a 32-bit count holds");
    return static_cast<std::int32_t>(bars);
}

// The whole call as QTV makes it (qtv::compute), but MemoryError where its
// scratch block cannot be had: the module drops that, leaving out as it
// was.
void whole_call(const float* high, const float* low, std::int32_t length, std::int32_t bars, float* out) {
    qtv_python::computed(qtv::carry_out(qtv::plan_call(nullptr, high, low, length, bars, out), high, low, length,
                                        bars, out));
}

void compute(prices high, prices low, std::int32_t length, values out) {
    const std::int32_t bars = bar_count(high, low, &out);
    const float* h = high.data();
    const float* l = low.data();
    float* o = out.data();
    // The call reads the arrays only; other threads may run Python meanwhile.
    nb::gil_scoped_release unlocked;
    whole_call(h, l, length, bars, o);
}

// The same into a new array, NaN where no value is written: the common
// call, with nothing of it left to Python.
nb::ndarray<nb::numpy, float, nb::ndim<1>> compute_new(prices high, prices low, std::int32_t length) {
    const std::int32_t count = bar_count(high, low, nullptr);
    const auto bars = static_cast<std::size_t>(count);
    // In huge pages where large, as numpy takes its large arrays: at 4 KB
    // pages the first touch of 50 M bars' result cost more than the
    // computation (one thread, Zen 5).
    auto* values = static_cast<float*>(qtv_python::rows_memory(bars * sizeof(float)));
    nb::capsule owner(values, [](void* p) noexcept { qtv_python::release_rows(p); });
    {
        const float* h = high.data();
        const float* l = low.data();
        nb::gil_scoped_release unlocked;
        // NaN where the call writes nothing: before bar max(1, length), or
        // everywhere when it writes no bar at all.
        const std::int32_t written_from = count >= 2 && length < count ? std::max(length, 1) : count;
        std::fill(values, values + written_from, std::numeric_limits<float>::quiet_NaN());
        whole_call(h, l, length, count, values);
    }
    return nb::ndarray<nb::numpy, float, nb::ndim<1>>(values, {bars}, owner);
}

// Requiring contiguous storage lets the functions below index data() directly, with element i at
// data()[i] and no stride to apply.
template <class T>
using column = nb::ndarray<T, nb::ndim<1>, nb::c_contig, nb::device::cpu>;
// Row-major and without gaps, so row g begins g times the column count after data(). This is why
// compute_many can hand on a bare pointer with no strides.
template <class T>
using table = nb::ndarray<T, nb::ndim<2>, nb::c_contig, nb::device::cpu>;

// Histories laid end to end (offsets[k] .. offsets[k + 1] - 1 the bars of
// history k) at each of the lengths, into out[g, :], NaN where no value;
// written[g, :] (where given) 1 where a value is written.
// A history longer than its share of the threads' work is cut into
// segments computed at once (segments.h); segment and warmup force their
// bars and the warm-up's bars per tap (0, -1: as the work decides), for the
// tests.  Returns the output bars the segments' repairs computed again.
std::int64_t compute_many(prices high, prices low, column<const std::int64_t> offsets,
                          column<const std::int32_t> lengths, table<float> out,
                          std::optional<table<std::uint8_t>> written, int threads,
                          std::optional<column<const std::int64_t>> rows, bool fill, std::int64_t segment,
                          std::int32_t warmup) {
    const std::size_t bars = high.shape(0);
    if (low.shape(0) != bars) throw nb::value_error("high and low must have one length");
    if (offsets.shape(0) < 1) throw nb::value_error("offsets must hold at least one element");
    const std::int64_t* at = offsets.data();
    const auto count = static_cast<std::int64_t>(offsets.shape(0)) - 1;
    if (at[0] != 0 || at[count] != static_cast<std::int64_t>(bars)) {
        throw nb::value_error("offsets must run from 0 to the number of bars");
    }
    for (std::int64_t k = 0; k < count; ++k) {
        if (at[k + 1] < at[k]) throw nb::value_error("offsets must not decrease");
        if (at[k + 1] - at[k] > INT32_MAX) throw nb::value_error("a history has more bars than a 32-bit count holds");
    }
    if (out.shape(0) != lengths.shape(0) || out.shape(1) != bars) {
        throw nb::value_error("out must have one row per length and one column per bar");
    }
    if (written && (written->shape(0) != out.shape(0) || written->shape(1) != bars)) {
        throw nb::value_error("written must have the shape of out");
    }
    if (threads < 1) throw nb::value_error("threads must be at least 1");
    const std::int64_t* order = nullptr;
    if (rows) {
        // A permutation of the rows: each row once, so that every output
        // is written by one history alone.
        if (rows->shape(0) != bars) throw nb::value_error("rows must have one element per bar");
        std::vector<std::uint8_t> seen(bars, 0);
        order = rows->data();
        for (std::size_t i = 0; i < bars; ++i) {
            if (order[i] < 0 || static_cast<std::size_t>(order[i]) >= bars || seen[order[i]]++) {
                throw nb::value_error("rows must be a permutation of the bars");
            }
        }
    }
    // Values put in their rows' places after the computation would move
    // what out held too.
    if (rows && !fill) throw nb::value_error("fill=False needs rows=None");
    const qtv_python::histories h{high.data(), low.data(), at, count, order};
    const std::int32_t* l = lengths.data();
    const auto length_count = static_cast<std::int64_t>(lengths.shape(0));
    float* o = out.data();
    std::uint8_t* w = written ? written->data() : nullptr;
    const qtv_python::segment_tuning tuning{segment > 0 ? segment : 0, warmup};
    nb::gil_scoped_release unlocked;
    return qtv_python::compute_many(h, l, length_count, o, w, threads, fill, tuning);
}

// No layout is demanded, so Fortran-ordered arrays and slices with gaps are accepted as they are.
// Anything that reads such an array must go through its strides.
template <class T>
using strided = nb::ndarray<T, nb::ndim<2>, nb::device::cpu>;

template <class T>
qtv_python::table_view<T> view_of(const strided<T>& array) {
    // nanobind gives strides in elements, not in bytes as NumPy does, so they can be applied to
    // the typed pointer directly. A C-ordered table of 4 rows and 3 columns has strides 3 and 1;
    // the same table in Fortran order has 1 and 4.
    return {array.data(), static_cast<std::int64_t>(array.shape(0)), static_cast<std::int64_t>(array.shape(1)),
            array.stride(0), array.stride(1)};
}

// Two-dimensional prices in any layout, a history a column, at each length:
// length g of column k into out[:, g x columns + k] (NaN where no value
// where fill, else left as it was); written[:, j] (where given) 1 where a
// value is written.
template <class Price>
std::int64_t compute_wide(strided<const Price> high, strided<const Price> low, column<const std::int32_t> lengths,
                          strided<float> out, std::optional<nb::ndarray<std::uint8_t, nb::ndim<2>, nb::f_contig,
                          nb::device::cpu>> written, bool fill, int threads, std::int64_t segment,
                          std::int32_t warmup) {
    const std::size_t bars = high.shape(0), columns = high.shape(1);
    if (low.shape(0) != bars || low.shape(1) != columns) throw nb::value_error("high and low must have one shape");
    if (bars > static_cast<std::size_t>(INT32_MAX)) throw nb::value_error("more bars than a 32-bit count holds");
    if (out.shape(0) != bars || out.shape(1) != columns * lengths.shape(0)) {
        throw nb::value_error("out must have one row per bar and one column per length and column");
    }
    if (written && (written->shape(0) != bars || written->shape(1) != out.shape(1))) {
        throw nb::value_error("written must have the shape of out");
    }
    if (threads < 1) throw nb::value_error("threads must be at least 1");
    const auto h = view_of(high), l = view_of(low);
    const auto o = view_of(out);
    const std::int32_t* g = lengths.data();
    const auto length_count = static_cast<std::int64_t>(lengths.shape(0));
    std::uint8_t* w = written ? written->data() : nullptr;
    const qtv_python::segment_tuning tuning{segment > 0 ? segment : 0, warmup};
    nb::gil_scoped_release unlocked;
    return qtv_python::compute_wide(h, l, g, length_count, o, fill, w, threads, tuning);
}

// Dense codes of int64 keys in the order they first appear, how many, and
// the row where each first appears; the rows marked missing (where given)
// one code of their own.
nb::tuple factorize(column<const std::int64_t> keys, std::optional<column<const bool>> missing,
                    std::int64_t threads) {
    const std::size_t count = keys.shape(0);
    if (threads < 1) throw nb::value_error("threads must be at least 1");
    if (missing && missing->shape(0) != count) throw nb::value_error("keys and missing must have one length");
    const auto* marks = missing ? reinterpret_cast<const std::uint8_t*>(missing->data()) : nullptr;
    auto* codes = static_cast<std::int64_t*>(qtv_python::rows_memory(count * sizeof(std::int64_t)));
    nb::capsule owner(codes, [](void* p) noexcept { qtv_python::release_rows(p); });
    auto* first_rows = new std::vector<std::int64_t>();
    nb::capsule first_owner(first_rows, [](void* p) noexcept { delete static_cast<std::vector<std::int64_t>*>(p); });
    std::int64_t groups;
    {
        const std::int64_t* k = keys.data();
        nb::gil_scoped_release unlocked;
        groups = qtv_python::factorize(k, marks, static_cast<std::int64_t>(count), codes, threads, first_rows);
    }
    return nb::make_tuple(nb::ndarray<nb::numpy, std::int64_t, nb::ndim<1>>(codes, {count}, owner), groups,
                          nb::ndarray<nb::numpy, std::int64_t, nb::ndim<1>>(first_rows->data(), {first_rows->size()},
                                                                            first_owner));
}

// Whether each row's string is the string of the row where its code first
// appears, for a string column given as an Arrow C stream (the capsule
// __arrow_c_stream__ gives); None where the column is not laid out as
// strings or binary are.  The stream stays the capsule's (it releases it);
// the chunks it gives are released when the check is done.
nb::object same_strings(nb::capsule capsule, column<const std::int64_t> codes, column<const std::int64_t> first_rows,
                        std::int64_t threads) {
    if (threads < 1) throw nb::value_error("threads must be at least 1");
    auto* stream = static_cast<ArrowArrayStream*>(PyCapsule_GetPointer(capsule.ptr(), "arrow_array_stream"));
    if (stream == nullptr) throw nb::python_error();
    const qtv_python::string_column strings(stream);
    if (!strings.readable()) return nb::none();
    const std::vector<qtv_python::string_chunk>& chunks = strings.chunks();
    const std::int64_t count = strings.rows();
    const std::size_t groups = first_rows.shape(0);
    if (codes.shape(0) != static_cast<std::size_t>(count)) throw nb::value_error("codes and strings must have one length");
    const std::int64_t* c = codes.data();
    const std::int64_t* f = first_rows.data();
    for (std::size_t g = 0; g < groups; ++g) {
        if (f[g] < 0 || f[g] >= count) throw nb::value_error("a first row lies outside the rows");
    }
    bool same;
    {
        nb::gil_scoped_release unlocked;
        same = qtv_python::same_as_first(chunks, c, f, static_cast<std::int64_t>(groups), threads);
    }
    return nb::bool_(same);
}

// The rows grouped by code, stable: (permutation, offsets).
nb::tuple group_rows(column<const std::int64_t> codes, std::int64_t groups) {
    const std::size_t count = codes.shape(0);
    if (groups < 0) throw nb::value_error("groups must not be negative");
    const std::int64_t* c = codes.data();
    // The range is established here, with the GIL still held and before anything is allocated.
    // With groups 0 any code at all is refused, so only an empty array passes.
    for (std::size_t i = 0; i < count; ++i) {
        if (c[i] < 0 || c[i] >= groups) throw nb::value_error("a code lies outside 0 .. groups - 1");
    }
    // This block comes from rows_memory and must go back through release_rows; the capsule below
    // does that. It must not be given the delete[] used for the other arrays.
    auto* permutation = static_cast<std::int64_t*>(qtv_python::rows_memory(count * sizeof(std::int64_t)));
    nb::capsule permutation_owner(permutation, [](void* p) noexcept { qtv_python::release_rows(p); });
    // One element more than groups, to hold the end of the last group. Codes 1, 0, 1 with 2 groups
    // give permutation 1, 0, 2 and offsets 0, 1, 3, the form compute_many takes as rows and
    // offsets.
    std::int64_t* offsets = new std::int64_t[static_cast<std::size_t>(groups) + 1];
    nb::capsule offsets_owner(offsets, [](void* p) noexcept { delete[] static_cast<std::int64_t*>(p); });
    {
        nb::gil_scoped_release unlocked;
        qtv_python::group_rows(c, static_cast<std::int64_t>(count), groups, permutation, offsets);
    }
    return nb::make_tuple(nb::ndarray<nb::numpy, std::int64_t, nb::ndim<1>>(permutation, {count}, permutation_owner),
                          nb::ndarray<nb::numpy, std::int64_t, nb::ndim<1>>(
                              offsets, {static_cast<std::size_t>(groups) + 1}, offsets_owner));
}

// The rows sorted by code, then by each key array in turn, stable:
// (permutation, offsets).
nb::tuple sort_rows(column<const std::int64_t> codes, std::int64_t groups, std::vector<column<const std::int64_t>> keys,
                    std::int64_t threads) {
    if (threads < 1) throw nb::value_error("threads must be at least 1");
    if (groups < 0) throw nb::value_error("groups must not be negative");
    const std::size_t count = codes.shape(0);
    const std::int64_t* c = codes.data();
    for (std::size_t i = 0; i < count; ++i) {
        if (c[i] < 0 || c[i] >= groups) throw nb::value_error("a code lies outside 0 .. groups - 1");
    }
    std::vector<const std::int64_t*> key_data;
    for (const auto& key : keys) {
        if (key.shape(0) != count) throw nb::value_error("codes and keys must have one length");
        key_data.push_back(key.data());
    }
    auto* permutation = static_cast<std::int64_t*>(qtv_python::rows_memory(count * sizeof(std::int64_t)));
    nb::capsule permutation_owner(permutation, [](void* p) noexcept { qtv_python::release_rows(p); });
    std::int64_t* offsets = new std::int64_t[static_cast<std::size_t>(groups) + 1];
    nb::capsule offsets_owner(offsets, [](void* p) noexcept { delete[] static_cast<std::int64_t*>(p); });
    {
        nb::gil_scoped_release unlocked;
        qtv_python::sort_rows(c, groups, key_data.data(), static_cast<int>(key_data.size()),
                              static_cast<std::int64_t>(count), permutation, offsets, threads);
    }
    return nb::make_tuple(nb::ndarray<nb::numpy, std::int64_t, nb::ndim<1>>(permutation, {count}, permutation_owner),
                          nb::ndarray<nb::numpy, std::int64_t, nb::ndim<1>>(
                              offsets, {static_cast<std::size_t>(groups) + 1}, offsets_owner));
}

// "grouped" (each code's rows together, keys in order within), "keyed"
// (keys in order over all rows) or "unordered".
const char* order_of(column<const std::int64_t> codes, column<const std::int64_t> keys) {
    if (codes.shape(0) != keys.shape(0)) throw nb::value_error("codes and keys must have one length");
    const std::int64_t* c = codes.data();
    const std::int64_t* k = keys.data();
    qtv_python::row_order order;
    {
        nb::gil_scoped_release unlocked;
        order = qtv_python::order_of(c, k, static_cast<std::int64_t>(codes.shape(0)));
    }
    // The strings are part of the Python interface, so a new enumerator without a case here would
    // be reported as unordered.
    switch (order) {
        case qtv_python::row_order::grouped_in_order: return "grouped";
        case qtv_python::row_order::in_key_order: return "keyed";
        default: return "unordered";
    }
}

// A price as a host's float array holds it: a real number rounded to the
// nearest float (beyond the float range an infinity of the same sign, as
// the module narrows), None, pandas' NA and NaN a missing one (NaN).
float price_of(nb::handle value, const char* name) {
    PyObject* object = value.ptr();
    // A plain Python float, the common case in a live feed, needs none of the type tests below.
    // Subclasses such as numpy.float64 fail the exact check and are converted further down.
    if (PyFloat_CheckExact(object)) return qtv::narrow(PyFloat_AS_DOUBLE(object));
    if (object == Py_None) return std::numeric_limits<float>::quiet_NaN();
    // pandas' missing values are recognised by type name, so the module needs neither to import
    // pandas nor to depend on it.
    const char* type = Py_TYPE(object)->tp_name;
    if (std::strcmp(type, "NAType") == 0 || std::strcmp(type, "NaTType") == 0) {
        return std::numeric_limits<float>::quiet_NaN();
    }
    // bool is a subclass of int, so without this test True would be taken as the price 1.0.
    // NumPy's boolean is listed twice because its type name differs between NumPy versions.
    if (PyBool_Check(object) || std::strcmp(type, "numpy.bool") == 0 || std::strcmp(type, "numpy.bool_") == 0 ||
        PyUnicode_Check(object) || PyBytes_Check(object) || !PyNumber_Check(object)) {
        throw nb::type_error((std::string(name) + " must be a real number or None, not " + type).c_str());
    }
    // This may run the object's own __float__ or __index__, so arbitrary Python code can execute
    // here. The callers convert both prices before they hand them to the stream.
    const double number = PyFloat_AsDouble(object);
    // -1.0 is a possible price as well as the error signal, so the pending exception is what tells
    // the two apart. A real -1.0 falls through to the final return.
    if (number == -1.0 && PyErr_Occurred()) {
        if (PyErr_ExceptionMatches(PyExc_OverflowError)) {
            // A real number beyond the double range (an int of 400 digits,
            // a Fraction): an infinity of its sign, as an array of it
            // narrows.
            PyErr_Clear();
            // The earlier exception has to be cleared before this, as the comparison may call
            // Python code. It yields 1 for 10**400 and 0 for its negative. A failed comparison
            // yields -1 and drops to the type error below.
            nb::object zero = nb::int_(0);
            const int positive = PyObject_RichCompareBool(object, zero.ptr(), Py_GT);
            if (positive >= 0) return positive ? std::numeric_limits<float>::infinity()
                                               : -std::numeric_limits<float>::infinity();
        }
        // Clears whatever the conversion or the comparison left pending, so that the one exception
        // the caller sees is the TypeError naming the argument.
        PyErr_Clear();
        throw nb::type_error((std::string(name) + " must be a real number or None, not " + type).c_str());
    }
    return qtv::narrow(number);
}

// The flag decides, not the value: a NaN that the stream reports as written is returned as a
// float, not as None.
nb::object value_or_none(bool written, float value) {
    return written ? nb::cast(value) : nb::none();
}

nb::object update(qtv::stream& feed, nb::handle high, nb::handle low) {
    float value = 0.0f;
    // Both prices are converted before the stream is called. If low is a string, the exception
    // leaves here and high has not been taken as half a bar.
    const float h = price_of(high, "high"), l = price_of(low, "low");
    const bool written = feed.update(h, l, value);
    return value_or_none(written, value);
}

nb::object revise(qtv::stream& feed, nb::handle high, nb::handle low) {
    if (feed.bars() == 0) throw nb::value_error("no bar to revise: update takes the first");
    float value = 0.0f;
    const float h = price_of(high, "high"), l = price_of(low, "low");
    const bool written = feed.revise(h, l, value);
    return value_or_none(written, value);
}

nb::bytes state_of(const qtv::stream& feed) {
    // The buffer is sized by the stream itself and then filled by save. The GIL is held
    // throughout, so no update through Python can come between the two calls.
    std::string bytes(feed.state_size(), '\0');
    feed.save(reinterpret_cast<unsigned char*>(&bytes[0]));
    return nb::bytes(bytes.data(), bytes.size());
}

// A stream of a saved state, in place of one not yet made.
void restore(qtv::stream* feed, nb::bytes state) {
    // nanobind has already allocated the object's memory, so the stream is constructed in place.
    // The constructor reports bad input through refused() and ready() instead of throwing, so both
    // must be looked at before the object is used.
    new (feed) qtv::stream(reinterpret_cast<const unsigned char*>(state.c_str()), state.size());
    const qtv::stream::refusal refused = feed->refused();
    if (refused != qtv::stream::refusal::none || !feed->ready()) {
        // The message is put together before the destructor runs, because refused_build() is asked
        // of the stream and cannot be called afterwards.
        std::string why = std::string("qtv.Stream cannot be restored: ") + qtv::stream::reason(refused);
        if (refused == qtv::stream::refusal::other_build) {
            why += std::string(": '") + feed->refused_build() + "', this is '" + qtv::stream::build() + "'";
        }
        // The stream was constructed but __setstate__ is about to fail, and nanobind does not
        // destroy an instance whose initialisation threw. Its resources have to be released here.
        feed->~stream();
        // Not ready with no refusal also means memory ran out, so both cases become MemoryError.
        // The remaining refusals concern the bytes themselves and become ValueError.
        if (refused == qtv::stream::refusal::no_memory || refused == qtv::stream::refusal::none) throw std::bad_alloc();
        throw nb::value_error(why.c_str());
    }
}

// Bars taken by a feed at once (qtv.Stream.extend): their values into out,
// NaN where none, one native pass.  Many bars are taken without the GIL by a
// copy of the feed, which then replaces it with the GIL held again: another
// thread calling the same feed meanwhile (update holds the GIL) never meets
// it half changed or its memory replaced.  Few bars are taken in place with
// the GIL held, where two copies would cost more than the bars.
void extend_feed(qtv::stream& feed, prices high, prices low, values out) {
    // 4095 bars are taken in place and 4096 by way of a copy. It lies below the 65536 bars from
    // which extend considers a thread of its own, so the path that keeps the GIL starts none.
    constexpr std::int32_t bars_without_the_gil = 4096;
    const std::int32_t bars = bar_count(high, low, &out);
    const float* h = high.data();
    const float* l = low.data();
    float* o = out.data();
    if (bars < bars_without_the_gil) {
        if (!qtv_python::extend(feed, h, l, bars, o)) throw std::bad_alloc();
        return;
    }
    // A copy that could not allocate is noticed through ready(), while the feed is still
    // untouched.
    qtv::stream work(feed);
    if (!work.ready()) throw std::bad_alloc();
    bool taken;
    {
        nb::gil_scoped_release unlocked;
        taken = qtv_python::extend(work, h, l, bars, o);
    }
    // Only the copy has been changed at this point, so the feed has taken no bar when this throws.
    // The output array may already hold some values.
    if (!taken) throw std::bad_alloc();
    // This second copy must be made while the feed is still whole. If it fails, the exception
    // leaves with the feed unchanged; if it succeeds, there is something to rebuild from once the
    // feed has been destroyed.
    qtv::stream before(feed);
    if (!before.ready()) throw std::bad_alloc();
    feed.~stream();
    // The new stream is built at the same address because the Python object owns that memory and
    // other references point to it. Between the destructor and this line no live stream exists
    // there, so nothing that could run Python may be put between them.
    new (&feed) qtv::stream(work);
    if (!feed.ready()) {
        // The feed as it was, which holds none of the bars.
        feed.~stream();
        new (&feed) qtv::stream(before);
        throw std::bad_alloc();
    }
}

using ring = nb::ndarray<const double, nb::ndim<1>, nb::c_contig, nb::device::cpu>;

// One part of a longer history (driver/compute.h, smoothed_ring): its bars'
// outputs from bar length on into out, from the smoothed movement of its
// first length bars as the history before left them (None: the history's
// own start); returns the smoothed movement of its last length bars.
nb::ndarray<nb::numpy, double, nb::ndim<1>> compute_part(prices high, prices low, std::int32_t length,
                                                         std::optional<ring> start, values out) {
    const std::int32_t bars = bar_count(high, low, &out);
    if (length < 1 || length > bars) throw nb::value_error("a part needs 1 <= length <= its number of bars");
    if (start && start->shape(0) != static_cast<std::size_t>(length)) {
        throw nb::value_error("start must hold length smoothed values");
    }
    const auto size = static_cast<std::size_t>(length);
    double* end = new double[size];
    nb::capsule owner(end, [](void* p) noexcept { delete[] static_cast<double*>(p); });
    const qtv::smoothed_ring ring{start ? start->data() : nullptr, end};
    {
        const float* h = high.data();
        const float* l = low.data();
        float* o = out.data();
        nb::gil_scoped_release unlocked;
        qtv_python::computed(qtv::compute_part(nullptr, h, l, length, bars, o, ring));
    }
    return nb::ndarray<nb::numpy, double, nb::ndim<1>>(end, {size}, owner);
}

}  // namespace

NB_MODULE(_core, m) {
    m.doc() = "The QTV computation (qtv.qtv and qtv.Stream wrap it).";
    // No conversion here: qtv.qtv converts what needs it, once.
    m.def("compute", &compute, "high"_a.noconvert(), "low"_a.noconvert(), "length"_a, "out"_a.noconvert(),
          "compute(high, low, length, out)\n\n"
          "The indicator over float32 arrays of one length, written into out where the module writes it.");
    m.def("compute_new", &compute_new, "high"_a.noconvert(), "low"_a.noconvert(), "length"_a,
          "compute_new(high, low, length) -> numpy.ndarray\n\n"
          "The indicator over contiguous float32 arrays of one length, in a new array, NaN where no value is\n"
          "written.");
    m.def("compute_part", &compute_part, "high"_a.noconvert(), "low"_a.noconvert(), "length"_a,
          "start"_a.noconvert().none(), "out"_a.noconvert(),
          "compute_part(high, low, length, start, out) -> numpy.ndarray\n\n"
          "One part of a longer history: outputs from bar length on into out, from start, the float64\n"
          "smoothed movement of its first length bars as the history before left them (None: the\n"
          "history's start); returns the smoothed movement of its last length bars.");
    m.def("compute_many", &compute_many, "high"_a.noconvert(), "low"_a.noconvert(), "offsets"_a.noconvert(),
          "lengths"_a.noconvert(), "out"_a.noconvert(), "written"_a.noconvert() = nb::none(), "threads"_a = 1,
          "rows"_a.noconvert() = nb::none(), "fill"_a = true, "_segment"_a = 0, "_warmup"_a = -1,
          "compute_many(high, low, offsets, lengths, out, written=None, threads=1, rows=None, fill=True) -> int\n\n"
          "Histories laid end to end (history k: bars offsets[k] .. offsets[k + 1] - 1) at each length, into\n"
          "out[g, :] (NaN where no value, where fill; written[g, :] 1 where one is written), over threads\n"
          "threads, a long history cut into segments that threads compute at once; where rows (a permutation)\n"
          "is given, history k is rows rows[offsets[k]] .. of high and low, each output in its row's place.\n"
          "Returns the output bars that segments' repairs computed again.");
    m.def("compute_wide", &compute_wide<double>, "high"_a.noconvert(), "low"_a.noconvert(),
          "lengths"_a.noconvert(), "out"_a.noconvert(), "written"_a.noconvert() = nb::none(), "fill"_a = true,
          "threads"_a = 1, "_segment"_a = 0, "_warmup"_a = -1);
    m.def("compute_wide", &compute_wide<float>, "high"_a.noconvert(), "low"_a.noconvert(), "lengths"_a.noconvert(),
          "out"_a.noconvert(), "written"_a.noconvert() = nb::none(), "fill"_a = true, "threads"_a = 1,
          "_segment"_a = 0, "_warmup"_a = -1,
          "compute_wide(high, low, lengths, out, written=None, fill=True, threads=1) -> int\n\n"
          "Two-dimensional float32 or float64 prices (both of one dtype; doubles rounded to the nearest\n"
          "float) in any order or strides, each column a history, at each length:\n"
          "length g of column k into out[:, g x columns + k] (any order; NaN where no value where fill, else\n"
          "left as it was; written, Fortran order, 1 where a value is written), over threads threads.  out\n"
          "must not overlap the prices.  Returns the output bars that repairs of segments of the rows computed\n"
          "again.");
    m.attr("WARM_UP_PER_TAP") = qtv_python::warmup_per_tap;
    m.def("piece_outputs", &qtv_python::piece_outputs, "bars"_a, "length"_a,
          "piece_outputs(bars, length) -> int\n\n"
          "Output bars of each piece where compute_wide copies a column of bars bars a piece at a time at this\n"
          "length (the first piece's from its first output on); bars where the column is one piece.");
    m.def("factorize", &factorize, "keys"_a.noconvert(), "missing"_a.noconvert() = nb::none(), "threads"_a = 1,
          "factorize(keys, missing=None, threads=1) -> (codes, groups, first_rows)\n\n"
          "Dense int64 codes of int64 keys, in the order each first appears, and the row where each code first\n"
          "appears; the rows marked missing one code of their own; over threads threads (the same codes on any\n"
          "number).");
    m.def("same_strings", &same_strings, "stream"_a, "codes"_a.noconvert(), "first_rows"_a.noconvert(), "threads"_a = 1,
          "same_strings(stream, codes, first_rows, threads=1) -> bool or None\n\n"
          "Whether each row's string is, byte for byte, the string of first_rows[its code] (a missing string\n"
          "equal to a missing one only), for strings given as an Arrow C stream (__arrow_c_stream__'s\n"
          "capsule); None where the column is not laid out as strings are.");
    m.def("group_rows", &group_rows, "codes"_a.noconvert(), "groups"_a,
          "group_rows(codes, groups) -> (permutation, offsets)\n\nThe rows grouped by code, each group's rows in order.");
    m.def("sort_rows", &sort_rows, "codes"_a.noconvert(), "groups"_a, "keys"_a, "threads"_a = 1,
          "sort_rows(codes, groups, keys, threads=1) -> (permutation, offsets)\n\nThe rows sorted by code, then by each\n"
          "key in turn, stable, over threads threads (the same order on any number), and where each code's rows\n"
          "begin.");
    m.def("order_of", &order_of, "codes"_a.noconvert(), "keys"_a.noconvert(),
          "order_of(codes, keys) -> str\n\n\"grouped\", \"keyed\" or \"unordered\": how the rows stand.");
    nb::class_<qtv::stream>(m, "Stream",
                            "Stream(length=14)\n\n"
                            "The indicator for a live feed, one bar at a time: update(high, low) gives the value the\n"
                            "whole-history call writes for the newest bar (None where it writes nothing); revise(high, low)\n"
                            "replaces the newest bar's prices.")
        .def("__init__",
             [](qtv::stream* feed, std::int32_t length) {
                 new (feed) qtv::stream(length);
                 if (!feed->ready()) {
                     feed->~stream();
                     throw std::bad_alloc();
                 }
             },
             "length"_a = 14)
        .def_static(
            "_from_history",
            [](prices high, prices low, std::int32_t length) {
                if (low.shape(0) != high.shape(0)) throw nb::value_error("high and low must have one length");
                const float* h = high.data();
                const float* l = low.data();
                const auto bars = static_cast<std::int64_t>(high.shape(0));
                std::unique_ptr<qtv::stream> feed;
                {
                    nb::gil_scoped_release unlocked;
                    feed = std::make_unique<qtv::stream>(length, h, l, bars);
                }
                if (!feed->ready()) throw std::bad_alloc();
                return feed.release();
            },
            "high"_a.noconvert(), "low"_a.noconvert(), "length"_a, nb::rv_policy::take_ownership)
        .def("update", &update, "high"_a.none(), "low"_a.none(),
             "update(high, low) -> float | None\n\n"
             "Takes the newest bar and returns its value.\n\n"
             "Parameters\n----------\n"
             "high, low : real number or None\n"
             "    The bar's prices, rounded to float32 (beyond the float range an infinity of their sign); None,\n"
             "    pandas' NA or NaN a missing one.\n\n"
             "Returns\n-------\n"
             "float or None\n"
             "    The value qtv.qtv over the whole history so far gives this bar, bit for bit, or None where it\n"
             "    gives NaN (before the first output bar).\n\n"
             "Raises\n------\n"
             "TypeError\n    A price that is not a real number (a string, a bool).\n\n"
             "Examples\n--------\n"
             ">>> import qtv\n"
             ">>> stream = qtv.Stream(length=2)\n"
             ">>> [stream.update(h, h - 1) for h in (10, 11, 12, 11)]\n"
             "[None, None, 0.625, 0.3125]\n"
             ">>> stream.update(10**400, 11)  # beyond the float range: an infinity\n"
             "inf\n")
        .def("revise", &revise, "high"_a.none(), "low"_a.none(),
             "revise(high, low) -> float | None\n\n"
             "Replaces the newest bar's prices (the bar still forming) and returns its value as update would have\n"
             "given it: after any revisions the values are those of the history with each bar's last prices.\n\n"
             "Parameters\n----------\n"
             "high, low : real number or None\n    As for update.\n\n"
             "Returns\n-------\n"
             "float or None\n    The bar's value, as update returns it.\n\n"
             "Raises\n------\n"
             "ValueError\n    No bar to revise (update takes the first).\n"
             "TypeError\n    A price that is not a real number.\n\n"
             "Examples\n--------\n"
             ">>> import qtv\n"
             ">>> stream = qtv.Stream(length=2)\n"
             ">>> [stream.update(h, h - 1) for h in (10, 11, 12)]\n"
             "[None, None, 0.625]\n"
             ">>> bool(stream.revise(12.5, 11.5) == qtv.qtv([10, 11, 12.5], [9, 10, 11.5], 2)[-1])\n"
             "True\n")
        .def("reset", &qtv::stream::reset,
             "reset()\n\n"
             "Back to no bars: the stream continues as a new one of its length.\n\n"
             "Examples\n--------\n"
             ">>> import qtv\n"
             ">>> stream = qtv.Stream(length=2)\n"
             ">>> _ = [stream.update(h, h - 1) for h in (10, 11, 12)]\n"
             ">>> stream.reset()\n"
             ">>> stream.bars, stream.update(10, 9)\n"
             "(0, None)\n")
        .def("__getstate__", &state_of)
        .def("__setstate__", &restore, "state"_a)
        .def("__setstate__", [](qtv::stream* feed, const qtv::stream& other) {
            new (feed) qtv::stream(other);
            if (!feed->ready()) {
                feed->~stream();
                throw std::bad_alloc();
            }
        })
        .def_prop_ro("length", &qtv::stream::length, "The smoothing period and window taps.")
        .def_prop_ro("bars", &qtv::stream::bars, "Bars taken so far.");
    m.def("extend", &extend_feed, "feed"_a, "high"_a.noconvert(), "low"_a.noconvert(), "out"_a.noconvert(),
          "extend(feed, high, low, out)\n\n"
          "The bars of float32 arrays of one length taken by feed in order, each bar's value into out (NaN\n"
          "where none): the bits and the state of updates one by one.");
}
