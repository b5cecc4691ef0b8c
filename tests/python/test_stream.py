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
