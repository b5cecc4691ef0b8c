// The extension module qtv._core: the computation and the live feed, for
// the Python package around it.  Arguments arrive checked and converted
// (qtv/__init__.py); what is checked here again keeps the C++ contract
// whatever calls it.
#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/optional.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>

#include "driver/compute.h"
#include "stages/stages.h"
#include "stream/stream.h"

namespace nb = nanobind;
using namespace nb::literals;

namespace {

using prices = nb::ndarray<const float, nb::ndim<1>, nb::c_contig, nb::device::cpu>;
using values = nb::ndarray<float, nb::ndim<1>, nb::c_contig, nb::device::cpu>;

// The bars of high and low (and out, where given), which must have one
// length that a 32-bit count holds.
std::int32_t bar_count(const prices& high, const prices& low, const values* out) {
    const std::size_t bars = high.shape(0);
    if (low.shape(0) != bars || (out != nullptr && out->shape(0) != bars)) {
        throw nb::value_error(out != nullptr ? "high, low and out must have one length" : "high and low must have one length");
    }
    if (bars > static_cast<std::size_t>(INT32_MAX)) throw nb::value_error("more bars than a 32-bit count holds");
    return static_cast<std::int32_t>(bars);
}

void compute(prices high, prices low, std::int32_t length, values out) {
    const std::int32_t bars = bar_count(high, low, &out);
    const float* h = high.data();
    const float* l = low.data();
    float* o = out.data();
    // The call reads the arrays only; other threads may run Python meanwhile.
    nb::gil_scoped_release unlocked;
    qtv::compute(h, l, length, bars, o);
}

// The same into a new array, NaN where no value is written: the common
// call, with nothing of it left to Python.
nb::ndarray<nb::numpy, float, nb::ndim<1>> compute_new(prices high, prices low, std::int32_t length) {
    const std::int32_t count = bar_count(high, low, nullptr);
    const auto bars = static_cast<std::size_t>(count);
    float* values = new float[bars > 0 ? bars : 1];
    nb::capsule owner(values, [](void* p) noexcept { delete[] static_cast<float*>(p); });
    {
        const float* h = high.data();
        const float* l = low.data();
        nb::gil_scoped_release unlocked;
        // NaN where the call writes nothing: before bar max(1, length), or
        // everywhere when it writes no bar at all.
        const std::int32_t written_from = count >= 2 && length < count ? std::max(length, 1) : count;
        std::fill(values, values + written_from, std::numeric_limits<float>::quiet_NaN());
        qtv::compute(h, l, length, count, values);
    }
    return nb::ndarray<nb::numpy, float, nb::ndim<1>>(values, {bars}, owner);
}

std::optional<float> update(qtv::stream& feed, double high, double low) {
    float value = 0.0f;
    // Prices become floats as a host's float array holds them.
    if (!feed.update(qtv::narrow(high), qtv::narrow(low), value)) return std::nullopt;
    return value;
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
    nb::class_<qtv::stream>(m, "Stream",
                            "Stream(length=14)\n\n"
                            "The indicator for a live feed, one bar at a time: update(high, low) gives the value the\n"
                            "whole-history call writes for the newest bar (None where it writes nothing), from the last\n"
                            "length smoothed values and the previous bar's prices.")
        .def("__init__",
             [](qtv::stream* feed, std::int32_t length) {
                 new (feed) qtv::stream(length);
                 if (!feed->ready()) throw std::bad_alloc();
             },
             "length"_a = 14)
        .def("update", &update, "high"_a, "low"_a,
             "update(high, low) -> float | None\n\n"
             "Takes the newest bar's prices (as float32) and returns its value, or None before the first\n"
             "output bar.")
        .def_prop_ro("length", &qtv::stream::length, "The smoothing period and window taps.")
        .def_prop_ro("bars", &qtv::stream::bars, "Bars taken so far.");
}
