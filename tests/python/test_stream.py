"""qtv.Stream: one bar at a time, the whole-history call's value for the
newest bar, bit for bit."""

from __future__ import annotations

import numpy as np
import pytest
from conftest import UNWRITTEN
from hypothesis import given, settings
from hypothesis import strategies as st
from series import KINDS, make_series

import qtv


def feed(length: int, high: np.ndarray, low: np.ndarray) -> list:
    stream = qtv.Stream(length)
    return [stream.update(h, l) for h, l in zip(high.tolist(), low.tolist())]


def check_against_module(module, length, high, low):
    expected = module(high, low, length)
    values = feed(length, high, low)
    for bar, value in enumerate(values):
        if expected[bar].view(np.uint32) == UNWRITTEN.view(np.uint32):
            assert value is None, f"bar {bar}"
        else:
            assert value is not None and np.float32(value).view(np.uint32) == expected[bar].view(np.uint32), f"bar {bar}"


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("length", [-1, 0, 1, 2, 3, 14, 100])
def test_every_bar_of_each_kind(module, kind, length):
    high, low = make_series(kind, 400)
    check_against_module(module, length, high, low)


@settings(max_examples=150, deadline=None)
@given(
    bars=st.lists(st.tuples(st.floats(width=32), st.floats(width=32)), max_size=300),
    length=st.integers(min_value=-2, max_value=40),
)
def test_any_history(module, bars, length):
    high = np.array([b[0] for b in bars], dtype=np.float32)
    low = np.array([b[1] for b in bars], dtype=np.float32)
    check_against_module(module, length, high, low)


def test_prices_become_floats_as_a_host_would_hold_them(module):
    # Python floats between two floats, and beyond the float range: the
    # nearest float, an infinity beyond the midpoint to 2^128.
    high = [100.0, 100.0 + 2.0**-20, 3.4028235677973366e38, 1e300, 2.0]
    low = [99.0, 99.0, 99.0, -1e300, 1.0]
    with np.errstate(over="ignore"):
        expected = module(np.array(high).astype(np.float32), np.array(low).astype(np.float32), 1)
    stream = qtv.Stream(1)
    values = [stream.update(h, l) for h, l in zip(high, low)]
    assert values[0] is None
    assert [np.float32(v).view(np.uint32) for v in values[1:]] == list(expected[1:].view(np.uint32))


def test_state_and_errors():
    stream = qtv.Stream(length=5)
    assert stream.length == 5 and stream.bars == 0
    for _ in range(7):
        stream.update(1.0, 0.5)
    assert stream.bars == 7
    assert qtv.Stream().length == 14
    with pytest.raises(TypeError):
        qtv.Stream(2.5)
    with pytest.raises(TypeError):
        stream.update("1", 2.0)
    with pytest.raises((MemoryError, OverflowError, ValueError)):
        qtv.Stream(2**31)


def value_bits(value):
    return None if value is None else int(np.float32(value).view(np.uint32))


def expected_bits(module, length, high, low):
    expected = module(np.asarray(high, np.float32), np.asarray(low, np.float32), length)
    return [None if e.view(np.uint32) == UNWRITTEN.view(np.uint32) else int(e.view(np.uint32)) for e in expected]


@settings(max_examples=120, deadline=None)
@given(data=st.data())
def test_revisions_checkpoints_and_resets(module, data):
    """A feed with several revisions of each bar, checkpoints (pickle of a
    random protocol, copies) restored at random points and resets: every
    value is the whole-history call's over the bars' last prices."""
    import copy
    import pickle

    length = data.draw(st.sampled_from([1, 2, 5, 14, 31, 32, 33, 40, 64]))
    bars = data.draw(st.integers(0, 4 * length + 20))
    kind = data.draw(st.sampled_from(KINDS))
    high, low = make_series(kind, bars)
    decoy_high, decoy_low = make_series("wild", bars + 8)
    stream = qtv.Stream(length)
    fed = 0
    for bar in range(bars):
        revisions = data.draw(st.integers(0, 3))
        first = (decoy_high[bar], decoy_low[bar]) if revisions else (high[bar], low[bar])
        value = stream.update(float(first[0]), float(first[1]))
        for r in range(revisions):
            last = r == revisions - 1
            value = stream.revise(float(high[bar] if last else decoy_high[bar + r + 1]),
                                  float(low[bar] if last else decoy_low[bar + r + 1]))
        fed += 1
        assert value_bits(value) == expected_bits(module, length, high[:fed], low[:fed])[-1], (kind, length, bar)
        checkpoint = data.draw(st.sampled_from(["none"] * 6 + ["pickle", "copy", "deepcopy", "reset"]))
        if checkpoint == "pickle":
            stream = pickle.loads(pickle.dumps(stream, protocol=data.draw(st.integers(0, pickle.HIGHEST_PROTOCOL))))
        elif checkpoint == "copy":
            stream = copy.copy(stream)
        elif checkpoint == "deepcopy":
            stream = copy.deepcopy(stream)
        elif checkpoint == "reset":
            # Back to no bars: the history starts again from here.
            stream.reset()
            assert stream.bars == 0
            high, low = high[fed:], low[fed:]
            decoy_high, decoy_low = decoy_high[fed:], decoy_low[fed:]
            bars_left = bars - bar - 1
            for rest in range(bars_left):
                value = stream.update(float(high[rest]), float(low[rest]))
                assert value_bits(value) == expected_bits(module, length, high[: rest + 1], low[: rest + 1])[-1]
            return


@pytest.mark.parametrize("length", [3, 14, 32, 100, 500])
def test_starting_from_a_history(module, length):
    high, low = make_series("random_walk", 3000)
    started = qtv.Stream.from_history(high[:2000], low[:2000], length)
    fed = qtv.Stream(length)
    for h, l in zip(high[:2000].tolist(), low[:2000].tolist()):
        fed.update(h, l)
    assert started.bars == fed.bars == 2000 and started.__getstate__() == fed.__getstate__()
    expected = expected_bits(module, length, high, low)
    for bar in range(2000, 3000):
        assert value_bits(started.update(float(high[bar]), float(low[bar]))) == expected[bar]
    empty = qtv.Stream.from_history([], [], length)
    assert empty.bars == 0 and empty.update(1.0, 0.5) is None
    with pytest.raises(ValueError, match="low"):
        qtv.Stream.from_history(high[:5], low[:4], length)


def test_pickles_of_every_protocol_foreign_and_damaged():
    import pickle

    stream = qtv.Stream(100)
    high, low = make_series("random_walk", 450)
    for h, l in zip(high.tolist(), low.tolist()):
        stream.update(h, l)
    state = stream.__getstate__()
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        restored = pickle.loads(pickle.dumps(stream, protocol=protocol))
        assert type(restored) is qtv.Stream and restored.__getstate__() == state
    damaged = bytearray(state)
    damaged[len(damaged) // 2] ^= 0x40
    foreign = bytearray(state)
    foreign[8:56] = b"qtv 0.9.0 sparc big-endian 64-bit".ljust(48, b"\0")
    for bad, message in [(bytes(damaged), "damaged"), (bytes(foreign), "another build"), (state[:-1], "damaged"),
                         (b"", "not a saved"), (b"garbage" * 20, "not a saved"), (state[:56] + b"\x07" + state[57:],
                                                                                    "another format version")]:
        with pytest.raises(ValueError, match=message):
            qtv._restored(bad)
    with pytest.raises(ValueError, match="'qtv 0.9.0 sparc big-endian 64-bit', this is 'qtv "):
        qtv._restored(bytes(foreign))
    with pytest.raises(ValueError, match="no bar to revise"):
        qtv.Stream(5).revise(1.0, 1.0)


@pytest.mark.parametrize("missing", [None, "NA", float("nan"), np.float32("nan")])
def test_missing_prices_are_alike_by_every_route(module, missing):
    pd = pytest.importorskip("pandas")
    value = pd.NA if missing == "NA" else missing
    high, low = make_series("random_walk", 60)
    high = high.astype(object)
    high[[5, 6, 30]] = value
    expected = expected_bits(module, 14, np.where(pd.isna(high), np.nan, high).astype(np.float32), low)
    stream = qtv.Stream(14)
    assert [value_bits(stream.update(h, l)) for h, l in zip(high.tolist(), low.tolist())] == expected
    routes = [high, pd.Series(high, dtype=object), pd.Series(high, dtype="Float64"),
              pd.Series(np.where(pd.isna(high), np.nan, high).astype(np.float64), dtype="double[pyarrow]")]
    for route in routes:
        result = qtv.qtv(route, low, 14)
        assert [None if np.isnan(v) else int(np.float32(v).view(np.uint32)) for v in np.asarray(result)] == expected


def test_decimals_and_prices_beyond_the_float_range(module):
    import decimal
    import warnings

    pd = pytest.importorskip("pandas")
    pa = pytest.importorskip("pyarrow")
    pl = pytest.importorskip("polars")
    prices = [decimal.Decimal("100.25"), decimal.Decimal("101.5"), None, decimal.Decimal("99.125")] * 10
    lows = [float(p) - 1 if p is not None else 98.0 for p in prices]
    floats = np.array([np.nan if p is None else float(p) for p in prices], dtype=np.float32)
    expected = qtv.qtv(floats, lows, 3)
    routes = [np.array(prices, dtype=object), pd.Series(prices, dtype=pd.ArrowDtype(pa.decimal128(10, 3))),
              pl.Series(prices, dtype=pl.Decimal(10, 3))]
    for route in routes:
        assert same(np.asarray(qtv.qtv(route, lows, 3)), expected)
    # 1e300 and -1e300 narrow to infinities, as the module narrows them,
    # without numpy's overflow warning.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        huge = qtv.qtv(np.array([1.0, 1e300, 2.0, -1e300]), np.array([0.5, 0.5, 0.5, 0.5]), 1)
        stream = qtv.Stream(1)
        streamed = [stream.update(h, 0.5) for h in [1.0, 1e300, 2.0, -1e300]]
    assert np.isinf(huge[1]) and huge[1] > 0 and streamed[1] == float("inf")
    assert same(huge[1:], np.array(streamed[1:], dtype=np.float32))


def same(a, b):
    a, b = np.asarray(a, np.float32), np.asarray(b, np.float32)
    return a.shape == b.shape and np.array_equal(a.view(np.uint32), b.view(np.uint32))
