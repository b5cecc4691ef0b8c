"""What users of other indicator libraries reach for: the lookback and
metadata, float64 results, the pandas accessor and the Polars namespaces,
and the live feed's batch and history.  Each held against the module, or
against the package's own function it stands for."""

from __future__ import annotations

import copy
import pickle

import dask.dataframe as dd
import numpy as np
import pandas as pd
import polars as pl
import pytest
from conftest import UNWRITTEN, same_bits
from hypothesis import given, settings
from hypothesis import strategies as st
from series import make_series

import qtv
import qtv.dask
import qtv.pandas
import qtv.polars

# -- The lookback ------------------------------------------------------------


@pytest.mark.parametrize("length", [-(2**31), -5, 0, 1, 2, 3, 14])
@pytest.mark.parametrize("extra", [-2, -1, 0, 1, 2, 30])
def test_lookback_is_the_first_bar_the_module_writes(module, length, extra):
    # Histories of 0 and 1 bars, length - 1, length and length + 1 bars:
    # the module writes bars lookback .. bars - 1 and nothing else.
    bars = max(0, max(length, 1) + extra)
    high, low = make_series("random_walk", bars)
    written = module(high, low, length).view(np.uint32) != UNWRITTEN.view(np.uint32)
    assert list(np.flatnonzero(written)) == list(range(qtv.lookback(length), bars))


def test_lookback_arguments_and_info():
    assert qtv.lookback() == 14 == qtv.info["parameters"]["length"]["default"]
    low, high = qtv.info["parameters"]["length"]["range"]
    assert qtv.lookback(high) == high and qtv.lookback(low) == 1
    for bad, error in [(2**31, ValueError), (1.5, TypeError), (True, TypeError)]:
        with pytest.raises(error):
            qtv.lookback(bad)
    assert qtv.info["inputs"] == ("high", "low") and qtv.info["outputs"] == ("qtv",)
    assert qtv.info["dtype"] == np.float32 and qtv.qtv([1.0, 2.0, 3.0], [0.0, 1.0, 2.0], 1).dtype == qtv.info["dtype"]
    with pytest.raises(TypeError):
        qtv.info["name"] = "other"


# -- float64 on request --------------------------------------------------------


def widened(values) -> np.ndarray:
    return np.asarray(values, dtype=np.float32).astype(np.float64)


def same_doubles(a, b) -> bool:
    a, b = np.asarray(a, dtype=np.float64), np.asarray(b, dtype=np.float64)
    return a.shape == b.shape and np.array_equal(a.view(np.uint64), b.view(np.uint64))


@pytest.mark.parametrize("length", [0, 3, 14, [3, 14]])
@pytest.mark.parametrize("wide", [False, True])
def test_float64_is_the_float32_widened(length, wide):
    high, low = make_series("zigzag", 200)
    if wide:
        high, low = np.column_stack([high, high * 3]), np.column_stack([low, low * 3])
    single = qtv.qtv(high, low, length)
    double = qtv.qtv(high, low, length, dtype="float64")
    assert double.dtype == np.float64 and same_doubles(double, widened(single))


@pytest.mark.parametrize("out_dtype", [np.float32, np.float64])
@pytest.mark.parametrize("shape", ["1-D", "2-D", "grid"])
def test_out_of_either_dtype_keeps_unwritten_bars(out_dtype, shape):
    high, low = make_series("random_walk", 50)
    length = {"1-D": 14, "2-D": 14, "grid": [2, 14]}[shape]
    if shape != "1-D":
        high, low = np.column_stack([high, high * 2]), np.column_stack([low, low * 2])
    expected = qtv.qtv(high, low, length)
    out = np.full(expected.shape, -7.0, dtype=out_dtype)
    assert qtv.qtv(high, low, length, out=out) is out
    assert np.all(out[np.isnan(expected)] == -7.0)
    assert same_doubles(out[~np.isnan(expected)], widened(expected[~np.isnan(expected)]))


def test_float64_out_over_its_own_prices():
    # A float64 out that is the prices: read whole (converted) first.
    high, low = make_series("random_walk", 60)
    expected = qtv.qtv(high, low, 5)
    prices = high.astype(np.float64)
    assert qtv.qtv(prices, low, 5, out=prices) is prices
    assert same_doubles(prices[5:], widened(expected[5:])) and same_doubles(prices[:5], high[:5].astype(np.float64))


@pytest.mark.parametrize("dtype, out, error", [
    ("float16", None, TypeError),
    (np.int32, None, TypeError),
    ("no such dtype", None, TypeError),
    (np.float32, np.zeros(20, np.float64), TypeError),   # out's dtype contradicts dtype
    (None, np.zeros(20, np.float16), TypeError),
])
def test_dtype_errors(dtype, out, error):
    high, low = make_series("random_walk", 20)
    with pytest.raises(error):
        qtv.qtv(high, low, 3, out=out, dtype=dtype)


def test_float64_in_every_front_end():
    frame = pd.DataFrame({"symbol": ["A", "B"] * 30, "bar": np.repeat(np.arange(30), 2)})
    high, low = make_series("random_walk", 60)
    frame["high"], frame["low"] = high, low
    single = qtv.pandas.qtv(frame, by="symbol", order="bar", length=[3, 5])
    double = qtv.pandas.qtv(frame, by="symbol", order="bar", length=[3, 5], dtype=np.float64)
    for name in ("qtv_3", "qtv_5"):
        assert double[name].dtype == np.float64 and same_doubles(double[name], widened(single[name]))
    bars = pl.from_pandas(frame)
    polars_single = bars.select(qtv.polars.qtv(by="symbol", order="bar", length=3))["qtv"]
    polars_double = bars.select(qtv.polars.qtv(by="symbol", order="bar", length=3, dtype=pl.Float64))["qtv"]
    assert polars_double.dtype == pl.Float64
    assert polars_double.null_count() == polars_single.null_count() == 6
    assert same_doubles(polars_double.fill_null(np.nan).to_numpy(), widened(polars_single.fill_null(np.nan).to_numpy()))
    series = qtv.qtv(pl.Series(high), pl.Series(low), 3, dtype=pl.Float64)
    assert series.dtype == pl.Float64 and series.null_count() == 3
    lazy = qtv.dask.qtv(dd.from_pandas(frame, npartitions=3), by="symbol", order="bar", length=3, dtype="float64")
    assert lazy.dtypes["qtv"] == np.float64
    computed = lazy.compute(scheduler="sync").sort_index()
    assert computed["qtv"].dtype == np.float64 and same_doubles(computed["qtv"], widened(single["qtv_3"]))


# -- The pandas accessor -----------------------------------------------------------


@pytest.fixture
def bars() -> pd.DataFrame:
    """Two instruments interleaved, rows shuffled, prices named as an
    export names them (High, <LOW>), a non-default index."""
    rng = np.random.default_rng(3)
    frame = pd.DataFrame({"symbol": np.repeat(["A", "B"], 80), "bar": np.tile(np.arange(80), 2)})
    mid = 100 + rng.standard_normal(160).cumsum()
    frame["High"], frame["<LOW>"] = mid + 0.5 + rng.random(160), mid - 0.5
    frame = frame.sample(frac=1.0, random_state=3)
    frame.index = frame.index * 7 + 3
    return frame


@pytest.mark.parametrize("length", [14, [3, 14]])
@pytest.mark.parametrize("dtype", [None, "float64"])
def test_accessor_is_qtv_pandas_qtv(bars, length, dtype):
    expected = qtv.pandas.qtv(bars, by="symbol", order="bar", length=length, dtype=dtype)
    result = bars.qtv(length=length, by="symbol", order="bar", dtype=dtype)
    names = ["qtv"] if isinstance(length, int) else ["qtv_3", "qtv_14"]
    if isinstance(length, int):
        assert isinstance(result, pd.Series) and result.name == "qtv"
        result = result.to_frame()
    assert list(result.columns) == names and result.index.equals(bars.index)
    for name in names:
        assert result[name].dtype == expected[name].dtype
        assert same_doubles(result[name], expected[name])
    assert "qtv" not in bars.columns


def test_accessor_appends_under_the_callers_names(bars):
    before = list(bars.columns)
    returned = bars.qtv(length=[3, 14], by="symbol", order="bar", column=["fast", "slow"], append=True)
    assert list(bars.columns) == before + ["fast", "slow"]
    expected = qtv.pandas.qtv(bars[before], by="symbol", order="bar", length=[3, 14], column=["fast", "slow"])
    for name in ("fast", "slow"):
        assert same_bits(bars[name], expected[name]) and same_bits(returned[name], expected[name])
    # Nothing overwritten: the name is taken now.
    with pytest.raises(ValueError, match="already"):
        bars.qtv(length=3, column="fast", append=True)
    with pytest.raises(ValueError, match="one distinct name"):
        bars.qtv(length=[3, 14], column=["only"])
    with pytest.raises(KeyError):
        bars.qtv(by="venue")


# -- The Polars namespaces -------------------------------------------------------


@pytest.fixture
def polars_bars(bars) -> pl.DataFrame:
    return pl.from_pandas(bars.rename(columns={"High": "high", "<LOW>": "low"}).reset_index(drop=True))


@pytest.mark.parametrize("engine", ["eager", "lazy", "streaming"])
@pytest.mark.parametrize("length", [14, [3, 14]])
def test_namespaces_are_qtv_polars_qtv(polars_bars, engine, length):
    expected = polars_bars.with_columns(
        qtv.polars.qtv("high", "low", length=length, by="symbol", order="bar").alias("expected"))
    if isinstance(length, list):
        expected = expected.unnest("expected")
        names = ["qtv_3", "qtv_14"]
        # Beside it, the grid from qtv.qtv of each instrument alone.
        for symbol in ("A", "B"):
            rows = expected.filter(pl.col("symbol") == symbol).sort("bar")
            alone = qtv.qtv(rows["high"].to_numpy(), rows["low"].to_numpy(), length)
            assert same_bits(rows.select(names).fill_null(np.nan).to_numpy(), alone)
    else:
        expected = expected.rename({"expected": "qtv"})
        names = ["qtv"]
    if engine == "eager":
        frame = polars_bars.qtv(length=length, by="symbol", order="bar")
    else:
        lazy = polars_bars.lazy().qtv(length=length, by="symbol", order="bar")
        frame = lazy.collect(engine="streaming") if engine == "streaming" else lazy.collect()
    assert frame.columns == polars_bars.columns + names
    assert frame.select(names).equals(expected.select(names))
    by_expression = polars_bars.select(
        pl.col("high").qtv(pl.col("low"), length=length, by="symbol", order="bar").alias("result"))
    if isinstance(length, list):
        by_expression = by_expression.unnest("result")
        assert by_expression.equals(expected.select(names))
    else:
        assert by_expression["result"].equals(expected["qtv"].alias("result"))


def test_polars_grid_named_by_the_caller(polars_bars):
    frame = polars_bars.qtv(length=[3, 14], by="symbol", order="bar", column=["fast", "slow"], dtype="float64")
    assert frame.columns[-2:] == ["fast", "slow"] and frame.schema["slow"] == pl.Float64
    struct = polars_bars.select(qtv.polars.qtv(length=[3, 14], by="symbol", column="band"))
    assert struct.columns == ["band"] and struct.schema["band"] == pl.Struct({"band_3": pl.Float32, "band_14": pl.Float32})
    with pytest.raises(ValueError):
        qtv.polars.qtv(length=[3, 14], column=["one"])


# -- The live feed: len, extend, keep --------------------------------------------------


def updated(stream: qtv.Stream, high: np.ndarray, low: np.ndarray) -> np.ndarray:
    return np.array([np.nan if v is None else v for v in map(stream.update, high.tolist(), low.tolist())],
                    dtype=np.float32)


@pytest.mark.parametrize("length", [-1, 0, 1, 2, 14, 31, 32, 33, 100])
@pytest.mark.parametrize("kind", ["zigzag", "random_walk", "with_nan"])
def test_extend_is_updates(kind, length):
    # The first extend of a new feed goes the whole-history way (its state
    # made from the history), later ones through the feed: each against
    # updates bar by bar, values and state.
    high, low = make_series(kind, 400)
    by_updates = qtv.Stream(length)
    expected = updated(by_updates, high, low)
    for pieces in ([400], [0, 1, 1, 398], [2, 150, 248], [37] * 10 + [30]):
        stream = qtv.Stream(length)
        cuts = np.cumsum([0] + pieces)
        values = np.concatenate([stream.extend(high[a:b], low[a:b]) for a, b in zip(cuts[:-1], cuts[1:])])
        assert same_bits(values, expected), pieces
        assert len(stream) == 400 and stream.__getstate__() == by_updates.__getstate__(), pieces


def test_extend_of_a_large_new_feed_and_after_it(module):
    # Enough bars for the state to be made on a second thread.
    high, low = make_series("random_walk", 200_000)
    stream = qtv.Stream(14)
    values = stream.extend(high[:150_000], low[:150_000])
    assert same_bits(values[14:], module(high[:150_000], low[:150_000], 14)[14:])
    more = stream.extend(high[150_000:], low[150_000:])
    assert same_bits(more, module(high, low, 14)[150_000:])
    assert stream.__getstate__() == qtv.Stream.from_history(high, low, 14).__getstate__()


def test_extend_with_revisions_and_errors():
    high, low = make_series("random_walk", 60)
    stream = qtv.Stream(5)
    stream.extend(high[:30], low[:30])
    stream.revise(high[29] + 1, low[29])
    reference = qtv.Stream(5)
    updated(reference, high[:29], low[:29])
    reference.update(high[29] + 1, low[29])
    assert same_bits(stream.extend(high[30:], low[30:]), updated(reference, high[30:], low[30:]))
    with pytest.raises(ValueError):
        stream.extend(high[:3], low[:2])
    with pytest.raises(TypeError):
        stream.extend(["a"], [1.0])
    assert len(stream) == 60 and stream.extend([], []).shape == (0,)
    assert qtv.Stream(5, dtype=np.float64).extend(high, low).dtype == np.float64


@settings(max_examples=60, deadline=None)
@given(
    length=st.integers(min_value=-1, max_value=12),
    keep=st.integers(min_value=0, max_value=20),
    steps=st.lists(st.tuples(st.sampled_from(["update", "revise", "extend", "reset"]), st.integers(0, 25)),
                   max_size=25),
)
def test_kept_values_are_the_newest_bars(length, keep, steps):
    # Whatever the mixture of updates, revisions, extends and resets, the
    # kept values are the last keep of the history as it stands.
    high, low = make_series("random_walk", 700)
    stream = qtv.Stream(length, keep=keep)
    history: list = []
    at = 0
    for step, count in steps:
        if step == "update" or (step == "revise" and not history):
            stream.update(high[at], low[at])
            history.append(at)
        elif step == "revise":
            stream.revise(high[at], low[at])
            history[-1] = at
        elif step == "extend":
            stream.extend(high[at:at + count], low[at:at + count])
            history.extend(range(at, at + count))
        else:
            stream.reset()
            history = []
        at += count + 1
    assert len(stream) == len(history)
    expected = qtv.qtv(high[history], low[history], length) if history else np.empty(0, np.float32)
    kept = min(keep, len(history))
    assert same_bits(stream.values, expected[len(history) - kept:])
    for bar in range(len(history) - kept, len(history)):
        value = stream[bar]
        assert (value is None) == (bar < qtv.lookback(length))
        assert value is None or same_bits(np.float32(value), expected[bar])
        assert stream[bar - len(history)] == value or value != value
    if len(history) > kept:
        with pytest.raises(IndexError, match="no longer kept" if keep else "keeps no values"):
            stream[len(history) - kept - 1]
    with pytest.raises(IndexError):
        stream[len(history)]


class Tagged(qtv.Stream):
    """A subclass, which pickles by its name."""


def test_kept_values_survive_copies_and_pickles():
    high, low = make_series("random_walk", 40)
    for stream in (qtv.Stream(3, keep=5, dtype=np.float64), Tagged(3, keep=5)):
        stream.extend(high[:30], low[:30])
        for twin in (copy.copy(stream), copy.deepcopy(stream), pickle.loads(pickle.dumps(stream))):
            assert type(twin) is type(stream) and same_bits(twin.values, stream.values)
            assert twin.values.dtype == stream.values.dtype
            twin.update(high[30], low[30])
            # Each continues on its own.
            assert same_bits(twin.values[:-1], stream.values[1:]) and len(stream) == 30
            assert twin[-1] == qtv.qtv(high[:31], low[:31], 3)[-1]
    assert pickle.dumps(qtv.Stream(3)) == pickle.dumps(qtv.Stream(3))
    assert len(pickle.dumps(qtv.Stream(3))) < len(pickle.dumps(qtv.Stream(3, keep=1)))
    for bad, error in [(-1, ValueError), (1.5, TypeError), (True, TypeError)]:
        with pytest.raises(error):
            qtv.Stream(3, keep=bad)
    stream = qtv.Stream(3, keep=2)
    assert list(stream) == [] and stream.values.shape == (0,) and repr(stream) == "qtv.Stream(length=3, bars=0, keep=2)"
    stream.extend(high[:10], low[:10])
    assert list(stream) == [stream[-2], stream[-1]]


def test_from_history_keeps_the_last_values():
    high, low = make_series("zigzag", 100)
    stream = qtv.Stream.from_history(high, low, 14, keep=10, dtype="float64")
    assert stream.values.dtype == np.float64 and same_bits(stream.values, qtv.qtv(high, low, 14)[-10:])
    assert stream.keep == 10 and stream.dtype == np.float64 and len(stream) == 100


def test_extend_on_threads_at_once(module):
    # Streams extended on threads at once (each extend runs without the
    # GIL, a new feed's on two threads): each gets its own history's values.
    import threading

    histories = [make_series(kind, 70_000) for kind in ("random_walk", "zigzag", "with_nan", "rising")]
    results: dict = {}

    def run(k: int) -> None:
        high, low = histories[k]
        stream = qtv.Stream(20 + k)
        results[k] = (np.concatenate([stream.extend(high[:60_000], low[:60_000]),
                                      stream.extend(high[60_000:], low[60_000:])]), stream.__getstate__())

    threads = [threading.Thread(target=run, args=(k,)) for k in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for k, (high, low) in enumerate(histories):
        values, state = results[k]
        assert same_bits(values[20 + k:], module(high, low, 20 + k)[20 + k:])
        assert state == qtv.Stream.from_history(high, low, 20 + k).__getstate__()
