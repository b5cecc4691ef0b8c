"""qtv.qtv on numpy arrays, held bit for bit against the module loaded with
ctypes; out= semantics; every argument error; dtype and stride
conversions."""

from __future__ import annotations

import threading

import numpy as np
import pytest
from conftest import same_bits, with_nan_for_unwritten
from hypothesis import given, settings
from hypothesis import strategies as st
from series import case_table, make_series

import qtv


@pytest.mark.parametrize("kind,length,bars", case_table(), ids=lambda v: str(v))
def test_case_table_matches_the_module(module, kind, length, bars):
    high, low = make_series(kind, bars)
    expected = with_nan_for_unwritten(module(high, low, length))
    assert same_bits(qtv.qtv(high, low, length), expected)
    # out= keeps what it held where the module writes nothing.
    out = np.full(bars, 7.0, dtype=np.float32)
    assert qtv.qtv(high, low, length, out=out) is out
    assert same_bits(out, module(high, low, length, np.full(bars, 7.0, dtype=np.float32)))


def test_contiguous_float32_is_not_copied(module):
    # Output over the high prices: the module's storage-sharing order shows
    # only where the array itself is passed.
    high, low = make_series("random_walk", 500)
    shared = high.copy()
    qtv.qtv(shared, low, 14, out=shared)
    expected = high.copy()
    module(expected, low, 14, expected)
    assert same_bits(shared, expected)


@pytest.mark.parametrize(
    "convert",
    [
        lambda a: a.astype(np.float64),
        lambda a: a.astype(np.float16),
        lambda a: a.astype(np.longdouble),
        lambda a: np.repeat(a, 2)[::2],  # strided
        lambda a: a.astype(np.float64).tolist(),
        lambda a: tuple(a.astype(np.float64)),
        lambda a: a.astype(">f4"),
    ],
    ids=["float64", "float16", "longdouble", "strided", "list", "tuple", "big_endian"],
)
def test_other_dtypes_and_layouts_are_converted_once(module, convert):
    high, low = make_series("random_walk", 300)
    converted_high, converted_low = convert(high), convert(low)
    # What a host holding floats would pass: each value rounded to the
    # nearest float.
    as_floats_high = np.asarray(converted_high, dtype=np.float32)
    as_floats_low = np.asarray(converted_low, dtype=np.float32)
    expected = with_nan_for_unwritten(module(as_floats_high, as_floats_low, 14))
    assert same_bits(qtv.qtv(converted_high, converted_low, 14), expected)


def test_float64_rounds_to_nearest(module):
    # Doubles between two floats: the result is that of the nearest floats.
    base = np.float32(100.0)
    step = float(np.spacing(base))
    high = np.array([100.0 + step * f for f in (0.0, 0.49, 0.51, 1.5, 2.5, 0.5)], dtype=np.float64)
    low = high - 1.0
    nearest_high = high.astype(np.float32)
    assert nearest_high[1] == base and nearest_high[2] == np.nextafter(base, np.float32(200))
    assert same_bits(qtv.qtv(high, low, 1), with_nan_for_unwritten(module(nearest_high, low.astype(np.float32), 1)))


def test_integers(module):
    high = np.arange(100, 200, dtype=np.int64) % 17 + 100
    low = high - 3
    assert same_bits(qtv.qtv(high, low, 5), with_nan_for_unwritten(module(high.astype(np.float32), low.astype(np.float32), 5)))


def test_edges_are_passed_through():
    high, low = make_series("random_walk", 10)
    assert np.all(np.isnan(qtv.qtv(high, low, 10)))  # length >= bars: nothing written
    assert np.all(np.isnan(qtv.qtv(high[:1], low[:1], 1)))  # fewer than two bars
    assert qtv.qtv([], [], 14).shape == (0,)
    zeros = qtv.qtv(high, low, 0)
    assert np.isnan(zeros[0]) and np.all(zeros[1:].view(np.uint32) == 0)
    assert np.all(qtv.qtv(high, low, -(2**31))[1:] == 0)


@pytest.mark.parametrize(
    "call,error,message",
    [
        (lambda h, l: qtv.qtv(h, l[:-1]), ValueError, "high has 20 bars, low 19"),
        (lambda h, l: qtv.qtv(h.reshape(2, 2, 5), l.reshape(2, 2, 5)), ValueError, "one- or two-dimensional"),
        (lambda h, l: qtv.qtv(np.float32(1.0), l), ValueError, "one- or two-dimensional"),
        (lambda h, l: qtv.qtv(h.reshape(4, 5), l.reshape(5, 4)), ValueError, r"high has shape \(4, 5\), low \(5, 4\)"),
        (lambda h, l: qtv.qtv(h, l, []), ValueError, "empty sequence"),
        (lambda h, l: qtv.qtv(h, l, [14, 2.5]), TypeError, "length must be an integer"),
        (lambda h, l: qtv.qtv(h, l, [14, 2**31]), ValueError, "outside 32 bits"),
        (lambda h, l: qtv.qtv(h, l, [3, 5], out=np.zeros(20, np.float32)), ValueError, "out has shape"),
        (lambda h, l: qtv.qtv(h.reshape(4, 5), l.reshape(4, 5), threads=0), ValueError, "threads must be None or from 1 to 1024, not 0"),
        (lambda h, l: qtv.qtv(h.astype(str), l), TypeError, "real numbers"),
        (lambda h, l: qtv.qtv(h.astype(complex), l), TypeError, "real numbers"),
        (lambda h, l: qtv.qtv(h > 0, l), TypeError, "real numbers"),
        (lambda h, l: qtv.qtv(h.astype("datetime64[s]"), l), TypeError, "real numbers"),
        (lambda h, l: qtv.qtv(["1", "2"], ["1", "2"]), TypeError, "real numbers"),
        (lambda h, l: qtv.qtv(h, l, 14.0), TypeError, "length must be an integer"),
        (lambda h, l: qtv.qtv(h, l, "14"), TypeError, "length must be an integer"),
        (lambda h, l: qtv.qtv(h, l, True), TypeError, "length must be an integer"),
        (lambda h, l: qtv.qtv(h, l, 2**31), ValueError, "outside 32 bits"),
        (lambda h, l: qtv.qtv(h, l, -(2**31) - 1), ValueError, "outside 32 bits"),
        (lambda h, l: qtv.qtv(h, l, out=np.zeros(19, np.float32)), ValueError, "out has shape"),
        (lambda h, l: qtv.qtv(h, l, out=np.zeros(20, np.float16)), TypeError, "out must be float32 or float64"),
        (lambda h, l: qtv.qtv(h, l, out=[0.0] * 20), TypeError, "out must be a numpy array"),
        (lambda h, l: qtv.qtv(h, l, out=np.zeros(40, np.float32)[::2]), ValueError, "contiguous"),
    ],
    ids=lambda v: v if isinstance(v, str) else "",
)
def test_argument_errors_write_nothing(call, error, message):
    high, low = make_series("random_walk", 20)
    with pytest.raises(error, match=message):
        call(high, low)


def test_read_only_out_is_refused_untouched():
    high, low = make_series("random_walk", 20)
    out = np.full(20, 3.0, dtype=np.float32)
    out.flags.writeable = False
    with pytest.raises(ValueError, match="read-only"):
        qtv.qtv(high, low, 3, out=out)
    assert np.all(out == 3.0)


def test_more_bars_than_32_bits():
    # A view of one float, not 8 GB of them: refused before any copy.
    huge = np.broadcast_to(np.float32(1.0), (2**31,))
    with pytest.raises(ValueError, match="more than a 32-bit count holds"):
        qtv.qtv(huge, huge)


def test_threads_at_once_give_one_threads_results(module):
    high, low = make_series("zigzag", 200000)
    expected = with_nan_for_unwritten(module(high, low, 100))
    results = [None] * 8

    def work(slot: int) -> None:
        for _ in range(3):
            results[slot] = qtv.qtv(high, low, 100)

    threads = [threading.Thread(target=work, args=(slot,)) for slot in range(len(results))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert all(same_bits(result, expected) for result in results)


histories = st.integers(min_value=0, max_value=400).flatmap(
    lambda bars: st.tuples(
        st.lists(st.floats(width=32, allow_nan=True, allow_infinity=True), min_size=bars, max_size=bars),
        st.lists(st.floats(width=32, allow_nan=True, allow_infinity=True), min_size=bars, max_size=bars),
    )
)


@settings(max_examples=150, deadline=None)
@given(history=histories, length=st.integers(min_value=-3, max_value=60), cut=st.integers(min_value=0, max_value=400))
def test_appending_bars_reproduces_every_earlier_value(module, history, length, cut):
    high = np.array(history[0], dtype=np.float32)
    low = np.array(history[1], dtype=np.float32)
    cut = min(cut, high.shape[0])
    whole = qtv.qtv(high, low, length)
    assert same_bits(qtv.qtv(high[:cut], low[:cut], length), whole[:cut])
    assert same_bits(whole, with_nan_for_unwritten(module(high, low, length)))

