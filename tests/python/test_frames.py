"""pandas and Polars: Series in, Series out with the input's index; frames
of many instruments, each one history in its own order; bit for bit the
module's values."""

from __future__ import annotations

import numpy as np
import pandas as pd
import polars as pl
import pytest
from conftest import same_bits, with_nan_for_unwritten
from hypothesis import given, settings
from hypothesis import strategies as st
from series import make_series

import qtv


def instruments(count: int, bars: int, seed: int = 7) -> pd.DataFrame:
    """count instruments of bars bars each, rows shuffled, a non-default
    index."""
    rng = np.random.default_rng(seed)
    parts = []
    for k in range(count):
        mid = 100 + rng.standard_normal(bars).cumsum()
        half = 0.5 + rng.random(bars)
        parts.append(pd.DataFrame({"symbol": f"S{k}", "time": np.arange(bars) * 60, "high": mid + half, "low": mid - half}))
    frame = pd.concat(parts, ignore_index=True).sample(frac=1.0, random_state=seed)
    frame.index = frame.index * 3 + 1000
    return frame


def expected_by_instrument(module, frame: pd.DataFrame, length: int) -> pd.Series:
    result = pd.Series(np.nan, index=frame.index, dtype=np.float32)
    for _, rows in frame.groupby("symbol"):
        rows = rows.sort_values("time")
        result[rows.index] = with_nan_for_unwritten(module(rows["high"].to_numpy(np.float32), rows["low"].to_numpy(np.float32), length))
    return result


@settings(max_examples=40, deadline=None)
@given(bars=st.integers(min_value=0, max_value=300), start=st.integers(-10**6, 10**6), length=st.integers(1, 30))
def test_pandas_series_keeps_the_index(module, bars, start, length):
    high, low = make_series("random_walk", bars)
    index = pd.Index(np.arange(start, start + 2 * bars, 2)[::-1], name="when")
    result = qtv.qtv(pd.Series(high, index=index), pd.Series(low, index=index), length)
    assert isinstance(result, pd.Series) and result.name == "qtv" and result.dtype == np.float32
    assert result.index.equals(index)
    assert same_bits(result.to_numpy(), with_nan_for_unwritten(module(high, low, length)))


def test_pandas_nullable_and_mismatched_indexes(module):
    high, low = make_series("random_walk", 50)
    nullable = pd.Series(high.astype(np.float64), dtype="Float64")
    nullable[10] = pd.NA
    expected_high = high.copy()
    expected_high[10] = np.nan
    assert same_bits(qtv.qtv(nullable, pd.Series(low), 5).to_numpy(), with_nan_for_unwritten(module(expected_high, low, 5)))
    with pytest.raises(ValueError, match="different indexes"):
        qtv.qtv(pd.Series(high), pd.Series(low, index=np.arange(50) + 1), 5)
    with pytest.raises(TypeError, match="real numbers"):
        qtv.qtv(pd.Series(["a"] * 50), pd.Series(low), 5)


def test_pandas_frame_by_instrument(module):
    frame = instruments(5, 400)
    result = qtv.pandas.qtv(frame, by="symbol", order="time", length=14)
    assert result.index.equals(frame.index) and list(result.columns) == list(frame.columns) + ["qtv"]
    assert result["qtv"].dtype == np.float32
    assert same_bits(result["qtv"].to_numpy(), expected_by_instrument(module, frame, 14).to_numpy())
    # One history, rows as they stand.
    single = frame[frame.symbol == "S0"].sort_values("time")
    assert same_bits(qtv.pandas.qtv(single)["qtv"].to_numpy(), qtv.qtv(single["high"], single["low"]).to_numpy())
    with pytest.raises(ValueError, match="already"):
        qtv.pandas.qtv(result, by="symbol", order="time")


def test_polars_series_and_expression(module):
    frame = instruments(4, 300)
    polars_frame = pl.from_pandas(frame.sort_values(["symbol", "time"]).reset_index(drop=True))
    series = qtv.qtv(polars_frame["high"], polars_frame["low"], 14)
    assert isinstance(series, pl.Series) and series.name == "qtv" and series.dtype == pl.Float32
    whole = polars_frame.select(qtv.polars.qtv("high", "low", 14))
    assert same_bits(whole["qtv"].to_numpy(), series.to_numpy())
    grouped = polars_frame.with_columns(qtv.polars.qtv(pl.col("high"), "low", length=14).over("symbol"))
    for (symbol,), part in grouped.group_by(["symbol"]):
        expected = with_nan_for_unwritten(module(part["high"].to_numpy().astype(np.float32), part["low"].to_numpy().astype(np.float32), 14))
        assert same_bits(part["qtv"].to_numpy(), expected), symbol


@settings(max_examples=30, deadline=None)
@given(sizes=st.lists(st.integers(min_value=0, max_value=80), min_size=1, max_size=6), length=st.integers(1, 20))
def test_polars_per_group_equals_per_group_batch(sizes, length):
    rows = []
    for group, size in enumerate(sizes):
        high, low = make_series("random_walk", size)
        rows += [(group, float(h), float(l)) for h, l in zip(high, low)]
    frame = pl.DataFrame(rows, schema=["g", "high", "low"], orient="row")
    grouped = frame.with_columns(qtv.polars.qtv("high", "low", length).over("g"))
    for group in range(len(sizes)):
        part = grouped.filter(pl.col("g") == group)
        assert same_bits(part["qtv"].to_numpy(), qtv.qtv(part["high"].to_numpy(), part["low"].to_numpy(), length))
