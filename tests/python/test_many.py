"""Many histories at once: the native call over histories laid end to end,
wide arrays, grids of lengths, pandas and Polars frames of many
instruments; every value bit for bit the module's over each history alone."""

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
from qtv import _core


def alone(module, high, low, length) -> np.ndarray:
    """The module over one history, NaN where it writes nothing."""
    return with_nan_for_unwritten(module(np.asarray(high, np.float32), np.asarray(low, np.float32), length))


# Histories of every size that matters: none, one bar, two, shorter than
# the length, as long, longer, and one of several chunks.
SIZES = [0, 1, 2, 13, 14, 15, 700, 40000]


@pytest.mark.parametrize("threads", [1, 3, 16])
def test_native_call_over_histories_end_to_end(module, threads):
    parts = [make_series(kind, size) for kind, size in zip(["random_walk", "zigzag", "with_nan", "ties", "huge",
                                                             "random_walk", "with_infinity", "zigzag"], SIZES)]
    high = np.concatenate([h for h, _ in parts]).astype(np.float32)
    low = np.concatenate([l for _, l in parts]).astype(np.float32)
    offsets = np.concatenate([[0], np.cumsum(SIZES)]).astype(np.int64)
    lengths = np.array([-1, 0, 1, 14, 100, 1000, 50000], dtype=np.int32)
    out = np.full((lengths.shape[0], high.shape[0]), 7.0, dtype=np.float32)
    written = np.full(out.shape, 9, dtype=np.uint8)
    _core.compute_many(high, low, offsets, lengths, out, written, threads)
    for g, length in enumerate(lengths.tolist()):
        for k, (h, l) in enumerate(parts):
            span = slice(offsets[k], offsets[k + 1])
            expected = alone(module, h, l, length)
            assert same_bits(out[g, span], expected), (length, SIZES[k])
            assert np.array_equal(written[g, span].astype(bool), ~np.isnan(expected) | (np.arange(len(h)) >= 1) &
                                  (len(h) >= 2) & ((length < len(h)) & (np.arange(len(h)) >= max(1, length)))
                                  ), (length, SIZES[k])


def test_native_call_refuses_inconsistent_offsets():
    high = low = np.ones(10, dtype=np.float32)
    lengths = np.array([3], dtype=np.int32)
    out = np.zeros((1, 10), dtype=np.float32)
    for offsets, message in [([1, 10], "from 0"), ([0, 9], "from 0"), ([0, 6, 4, 10], "not decrease"), ([], "at least one")]:
        with pytest.raises(ValueError, match=message):
            _core.compute_many(high, low, np.array(offsets, dtype=np.int64), lengths, out, None, 1)
    with pytest.raises(ValueError, match="one row per length"):
        _core.compute_many(high, low, np.array([0, 10], dtype=np.int64), lengths, np.zeros((2, 10), np.float32), None, 1)
    with pytest.raises(ValueError, match="threads"):
        _core.compute_many(high, low, np.array([0, 10], dtype=np.int64), lengths, out, None, 0)
    # Rows through which the histories are read: a permutation, else two
    # histories would write one place.
    for rows, message in [(np.arange(9), "one element per bar"), (np.zeros(10), "permutation"),
                          (np.arange(1, 11), "permutation"), (np.arange(10) - 1, "permutation")]:
        with pytest.raises(ValueError, match=message):
            _core.compute_many(high, low, np.array([0, 10], dtype=np.int64), lengths, out, None, 1,
                               np.ascontiguousarray(rows, dtype=np.int64))


# The sort's three ways: the keys and the row in one word; the keys in one
# word beside the row; a pass a key.  Few distinct values, so that ties
# show whether the sort is stable; rows that do not share out evenly.
_SORT_KEYS = {
    "one word": lambda rng, n: [rng.integers(0, 100, n)],
    "one value beside the row": lambda rng, n: [rng.integers(0, 3, n) << np.int64(49)],
    "a pass a key": lambda rng, n: [rng.choice(np.array([np.iinfo(np.int64).min, -1, 0, np.iinfo(np.int64).max]), n),
                                    rng.integers(-5, 5, n)],
}


@pytest.mark.parametrize("kind", list(_SORT_KEYS))
def test_sort_rows_stable_and_the_same_on_any_threads(kind):
    rng = np.random.default_rng(7)
    rows, groups = 5003, 37
    codes = rng.integers(0, groups, rows)
    keys = [np.ascontiguousarray(k, dtype=np.int64) for k in _SORT_KEYS[kind](rng, rows)]
    codes[codes == 5] = 6  # a code of no rows
    expected = np.lexsort(keys[::-1] + [codes])  # stable: equal rows in their order
    offsets = np.searchsorted(codes[expected], np.arange(groups + 1))
    for threads in (1, 2, 3, 8):
        permutation, at = _core.sort_rows(codes, groups, keys, threads)
        assert np.array_equal(permutation, expected) and np.array_equal(at, offsets), threads
    # More threads than rows; one code; no rows.
    few = [k[:3] for k in keys]
    permutation, at = _core.sort_rows(codes[:3], groups, few, 5)
    assert np.array_equal(permutation, np.lexsort(few[::-1] + [codes[:3]]))
    assert np.array_equal(at, np.searchsorted(np.sort(codes[:3]), np.arange(groups + 1)))
    permutation, at = _core.sort_rows(np.zeros(rows, np.int64), 1, keys, 3)
    assert np.array_equal(permutation, np.lexsort(keys[::-1])) and list(at) == [0, rows]
    permutation, at = _core.sort_rows(np.zeros(0, np.int64), 2, [k[:0] for k in keys], 3)
    assert permutation.shape == (0,) and list(at) == [0, 0, 0]
    with pytest.raises(ValueError, match="threads"):
        _core.sort_rows(codes, groups, keys, 0)


@pytest.mark.parametrize("range_", ["narrow", "wide", "narrow, then one far key"])
def test_factorize_the_same_codes_on_any_threads(range_):
    """Codes in the order keys first appear, a missing key one code of its
    own, on any number of threads: keys of a narrow range (a table over
    it), of a wide one (hashes), and one that turns wide at its last row;
    missing rows first and in later parts."""
    rng = np.random.default_rng(11)
    rows = 40000
    values = rng.integers(np.iinfo(np.int64).min, np.iinfo(np.int64).max, 300) if range_ == "wide" \
        else np.arange(300) - 150
    keys = np.ascontiguousarray(rng.choice(values, rows), dtype=np.int64)
    if range_ == "narrow, then one far key":
        keys[-1] = 1 << 40
    missing = rng.random(rows) < 0.01
    missing[:2] = True
    for marks in (None, missing):
        seen: dict = {}
        expected = [seen.setdefault(None if marks is not None and m else k, len(seen))
                    for k, m in zip(keys.tolist(), (marks if marks is not None else np.zeros(rows, bool)).tolist())]
        for threads in (1, 2, 3, 8):
            codes, groups, first = _core.factorize(keys, marks, threads)
            assert groups == len(seen) and np.array_equal(codes, expected), (marks is None, threads)
            assert np.array_equal(first, [expected.index(code) for code in range(groups)]), (marks is None, threads)
    with pytest.raises(ValueError, match="threads"):
        _core.factorize(keys, None, 0)


def _string_streams(values: list) -> dict:
    """The strings as each layout gives them in an Arrow C stream: Polars'
    views (in two chunks, and a slice of them), pyarrow's views (a slice),
    32-bit and 64-bit offsets (a slice)."""
    import pyarrow

    halves = pl.concat([pl.Series(values[:7]), pl.Series(values[7:])], rechunk=False)
    padded = pl.concat([pl.Series(["x", "y"] + values[:5]), pl.Series(values[5:] + ["z"])], rechunk=False)
    arrow = lambda kind: pyarrow.chunked_array([pyarrow.array(["x" * 20] + values, type=kind)[1:]])
    return {"polars, two chunks": halves, "polars, a slice": padded.slice(2, len(values)),
            "pyarrow views": arrow(pyarrow.string_view()), "32-bit offsets": arrow(pyarrow.string()),
            "64-bit offsets": arrow(pyarrow.large_string())}


def test_same_strings_byte_for_byte_in_every_layout():
    """Each row against the first row of its code, Polars' own comparison
    the oracle: a code given to a row of another string (a shared hash) is
    found, in every layout, for short strings held in the view and long
    ones, empty, non-ASCII and missing."""
    rng = np.random.default_rng(5)
    words = ["", "a", "ab", "abcd", "abcde", "abcdefghijkl", "abcdefghijkm", "abcdefghijklm", "abcdefghijkln",
             "äöü", "x" * 40, "x" * 39 + "y", None]
    values = [words[k] for k in rng.integers(0, len(words), 40)] + words
    code_of: dict = {}
    codes = np.array([code_of.setdefault(v, len(code_of)) for v in values], dtype=np.int64)
    first = np.array([values.index(v) for v in code_of], dtype=np.int64)
    oracle = pl.Series(values)
    for name, column in _string_streams(values).items():
        assert _core.same_strings(column.__arrow_c_stream__(), codes, first, 3) is True, name
        for i in range(len(values)):
            for code in range(len(first)):
                other = codes.copy()
                other[i] = code
                expected = oracle.gather(first[other]).eq_missing(oracle).all()
                assert _core.same_strings(column.__arrow_c_stream__(), other, first) is expected, (name, i, code)
    wrong = codes.copy()
    wrong[0] = len(first)
    assert _core.same_strings(pl.Series(values).__arrow_c_stream__(), wrong, first) is False
    for column in [pl.Series([1, 2]), pl.Series(["a", "b"]).cast(pl.Categorical), pl.DataFrame({"s": ["a", "b"]})]:
        assert _core.same_strings(column.__arrow_c_stream__(), np.zeros(2, np.int64), np.zeros(1, np.int64)) is None


def test_same_strings_never_reads_outside_the_buffers():
    """Views or offsets that reach outside their buffers (a producer's
    fault) make the check false, read nothing there; the chunks are
    released whatever the way out."""
    import pyarrow

    text = b"abcdefghijklmnopq"  # longer than a view holds
    data = pyarrow.py_buffer(text * 2)

    def views(*rows):
        prefix = int.from_bytes(text[:4], "little", signed=True)
        return pyarrow.py_buffer(np.array([[size, prefix, buffer, start] for size, buffer, start in rows],
                                          np.int32).tobytes())

    def offsets(dtype, *ends):
        return pyarrow.py_buffer(np.array(ends, dtype).tobytes())

    def strings(kind, index):
        return pyarrow.chunked_array([pyarrow.Array.from_buffers(kind, 2, [None, index, data])])

    codes, first = np.zeros(2, np.int64), np.zeros(1, np.int64)
    assert _core.same_strings(strings(pyarrow.string_view(), views((17, 0, 0), (17, 0, 17))).__arrow_c_stream__(),
                              codes, first) is True
    for name, column in {
        "a data buffer not there": strings(pyarrow.string_view(), views((17, 0, 0), (17, 1, 0))),
        "past its data buffer": strings(pyarrow.string_view(), views((17, 0, 0), (17, 0, 18))),
        "before its data buffer": strings(pyarrow.string_view(), views((17, 0, 0), (17, 0, -1))),
        "a negative length": strings(pyarrow.string_view(), views((17, 0, 0), (-3, 0, 0))),
        "an offset past the last": strings(pyarrow.string(), offsets(np.int32, 0, 40, 17)),
        "offsets backwards": strings(pyarrow.large_string(), offsets(np.int64, 0, 17, 3)),
    }.items():
        assert _core.same_strings(column.__arrow_c_stream__(), codes, first) is False, name
    # Every buffer back in the pool once the column and its streams are
    # gone, the errors' ways out included.
    before = pyarrow.total_allocated_bytes()
    column = pyarrow.chunked_array([pyarrow.array(["x" * 30, "y" * 30] * 500) for _ in range(2)])
    assert pyarrow.total_allocated_bytes() > before
    for call_codes, call_first in [(np.zeros(2000, np.int64), np.zeros(1, np.int64)),
                                   (np.zeros(3, np.int64), np.zeros(1, np.int64)),
                                   (np.zeros(2000, np.int64), np.array([2000], np.int64))]:
        try:
            _core.same_strings(column.__arrow_c_stream__(), call_codes, call_first)
        except ValueError:
            pass
    del column
    assert pyarrow.total_allocated_bytes() == before


@pytest.mark.parametrize("order", ["C", "F"])
@pytest.mark.parametrize("dtype", [np.float32, np.float64, np.int64])
def test_wide_arrays_a_column_per_instrument(module, order, dtype):
    kinds = ["random_walk", "zigzag", "with_nan", "rising"] if dtype != np.int64 else ["random_walk", "zigzag"]
    columns = [make_series(kind, 500) for kind in kinds]
    scale = 100.0 if dtype == np.int64 else 1.0  # whole cents
    high = np.array(np.column_stack([h for h, _ in columns]) * scale, dtype=dtype, order=order)
    low = np.array(np.column_stack([l for _, l in columns]) * scale, dtype=dtype, order=order)
    result = qtv.qtv(high, low, 14)
    assert result.shape == high.shape and result.dtype == np.float32
    for k in range(high.shape[1]):
        assert same_bits(result[:, k], alone(module, high[:, k], low[:, k], 14)), k
    for threads in (1, 4):
        assert same_bits(qtv.qtv(high, low, 14, threads=threads), result)


def test_grid_of_lengths_one_column_per_length(module):
    lengths = [1, 2, 14, 100, 499, 500, 0]
    high, low = make_series("random_walk", 500)
    one = qtv.qtv(high, low, lengths)
    assert one.shape == (500, len(lengths))
    for g, length in enumerate(lengths):
        assert same_bits(one[:, g], alone(module, high, low, length)), length
    # Two-dimensional prices: a block of every column per length.
    wide_high = np.column_stack([high, low + 3.0, high * 2.0])
    wide_low = np.column_stack([low, low + 1.0, low * 2.0])
    grid = qtv.qtv(wide_high, wide_low, range(10, 13))
    assert grid.shape == (500, 9)
    for g, length in enumerate(range(10, 13)):
        for k in range(3):
            assert same_bits(grid[:, g * 3 + k], alone(module, wide_high[:, k], wide_low[:, k], length)), (length, k)
    assert same_bits(qtv.qtv(wide_high, wide_low, np.array([11])), grid[:, 3:6])


def test_frames_keep_their_index_and_columns(module):
    high, low = make_series("random_walk", 300)
    index = pd.date_range("2024-01-01", periods=300, freq="h", tz="Europe/Berlin", name="when")
    highs = pd.DataFrame({"A": high, "B": high + 1}, index=index)
    lows = pd.DataFrame({"A": low, "B": low + 1}, index=index)
    result = qtv.qtv(highs, lows, 14)
    assert isinstance(result, pd.DataFrame) and result.index.equals(index) and list(result.columns) == ["A", "B"]
    assert same_bits(result["B"].to_numpy(), alone(module, high + 1, low + 1, 14))
    grid = qtv.qtv(highs, lows, [5, 14])
    assert list(grid.columns) == [(5, "A"), (5, "B"), (14, "A"), (14, "B")]
    assert grid.columns.names == ["length", None]
    assert same_bits(grid[(14, "B")].to_numpy(), result["B"].to_numpy())
    series_grid = qtv.qtv(pd.Series(high, index=index), pd.Series(low, index=index), [5, 14])
    assert list(series_grid.columns) == [5, 14] and series_grid.index.equals(index)
    polars_grid = qtv.qtv(pl.DataFrame({"A": high, "B": high + 1}), pl.DataFrame({"A": low, "B": low + 1}), [5, 14])
    assert polars_grid.columns == ["A_5", "B_5", "A_14", "B_14"]
    assert polars_grid["B_14"].null_count() == 14
    assert same_bits(polars_grid["B_14"].to_numpy(), result["B"].to_numpy())


@pytest.mark.parametrize("order", ["C", "F"])
def test_two_dimensional_out_keeps_unwritten_bars(module, order):
    high, low = make_series("random_walk", 100)
    wide_high, wide_low = np.column_stack([high, high]), np.column_stack([low, low])
    out = np.full((100, 4), -5.0, dtype=np.float32, order=order)
    assert qtv.qtv(wide_high, wide_low, [3, 14], out=out) is out
    expected = alone(module, high, low, 14)
    assert np.all(out[:14, 2:] == -5.0) and same_bits(out[14:, 3], expected[14:])
    for bad, error in [(np.zeros((100, 3), np.float32), ValueError), (np.zeros((100, 4), np.float16), TypeError)]:
        with pytest.raises(error):
            qtv.qtv(wide_high, wide_low, [3, 14], out=bad)


def universe(instruments: int, bars, seed: int = 3, tz: str | None = None) -> pd.DataFrame:
    """A frame of instruments with bars bars each (an int, or one count per
    instrument), sorted by instrument then time."""
    rng = np.random.default_rng(seed)
    counts = [bars] * instruments if isinstance(bars, int) else bars
    parts = []
    for k, count in enumerate(counts):
        mid = 100 + rng.standard_normal(count).cumsum()
        half = 0.5 + rng.random(count)
        time = pd.date_range("2024-01-01", periods=count, freq="min", tz=tz)
        parts.append(pd.DataFrame({"symbol": f"S{k:03d}", "time": time, "high": mid + half, "low": mid - half}))
    return pd.concat(parts, ignore_index=True)


def by_instrument(module, frame: pd.DataFrame, length: int, by="symbol", order="time") -> np.ndarray:
    """Each instrument's rows alone, sorted stably by order then index."""
    result = np.full(len(frame), np.nan, dtype=np.float32)
    positions = np.arange(len(frame))
    for _, rows in frame.assign(_at=positions).groupby(by, sort=False, dropna=False):
        rows = rows.reset_index(names="_index").sort_values([order, "_index"], kind="stable")
        result[rows["_at"].to_numpy()] = alone(module, rows["high"], rows["low"], length)
    return result


@pytest.mark.parametrize("layout", ["sorted", "panel", "shuffled"])
@pytest.mark.parametrize("threads", [1, 8])
def test_pandas_layouts(module, layout, threads):
    frame = universe(40, [0, 1, 2, 13, 14, 15] + [300] * 34)
    if layout == "panel":
        frame = frame.sort_values("time", kind="stable")
    elif layout == "shuffled":
        frame = frame.sample(frac=1.0, random_state=5)
        frame.index = frame.index * 7 + 3  # not monotonic: ties would go by it
    result = qtv.pandas.qtv(frame, by="symbol", order="time", length=14, threads=threads)
    assert result.index.equals(frame.index) and result["qtv"].dtype == np.float32
    assert same_bits(result["qtv"].to_numpy(), by_instrument(module, frame, 14))


def test_pandas_ties_missing_keys_and_index_levels(module):
    frame = universe(6, 120)
    frame.loc[frame.index % 5 == 0, "time"] = frame["time"].iloc[0]  # many ties
    frame.loc[frame.symbol == "S002", "symbol"] = None  # a missing key: one instrument of its own
    frame = frame.sample(frac=1.0, random_state=2)
    result = qtv.pandas.qtv(frame, by="symbol", order="time", length=9)
    assert same_bits(result["qtv"].to_numpy(), by_instrument(module, frame, 9))
    # order as an index level, a tz-aware time, by two columns.
    zoned = universe(4, 200, tz="America/New_York").assign(venue=lambda f: f.index % 2)
    indexed = zoned.set_index("time")
    from_level = qtv.pandas.qtv(indexed, by=["symbol", "venue"], order="time", length=14)
    assert same_bits(from_level["qtv"].to_numpy(), by_instrument(module, zoned, 14, by=["symbol", "venue"]))


def test_pandas_case_insensitive_columns_grids_and_errors(module):
    frame = universe(3, 100).rename(columns={"high": "High", "low": "<LOW>"})
    result = qtv.pandas.qtv(frame, by="symbol", order="time", length=[5, 14])
    plain = by_instrument(module, frame.rename(columns={"High": "high", "<LOW>": "low"}), 14)
    assert same_bits(result["qtv_14"].to_numpy(), plain)
    before = frame.copy()
    missing = frame.copy()
    missing.loc[7, "time"] = pd.NaT
    for call, error, message in [
        (lambda: qtv.pandas.qtv(missing, by="symbol", order="time"), ValueError, "missing value at row 7"),
        (lambda: qtv.pandas.qtv(frame, by="symbol", order="when"), KeyError, "when"),
        (lambda: qtv.pandas.qtv(frame, high="top", by="symbol"), KeyError, "top"),
        (lambda: qtv.pandas.qtv(result, by="symbol", length=[5]), ValueError, "already"),
        (lambda: qtv.pandas.qtv(frame, by="symbol", order="time", threads=0), ValueError, "threads"),
    ]:
        with pytest.raises(error, match=message):
            call()
    pd.testing.assert_frame_equal(frame, before)


@settings(max_examples=40, deadline=None)
@given(data=st.data())
def test_pandas_any_frame(module, data):
    """Random instruments, sizes, ties and row orders: one native call gives
    each instrument's values as it alone gives them."""
    sizes = data.draw(st.lists(st.integers(0, 60), min_size=1, max_size=8))
    length = data.draw(st.integers(-1, 30))
    frame = universe(len(sizes), sizes, seed=data.draw(st.integers(0, 2**16)))
    frame["time"] = frame["time"].dt.floor(data.draw(st.sampled_from(["min", "3min", "h"])))  # ties
    frame = frame.sample(frac=1.0, random_state=data.draw(st.integers(0, 2**16)))
    if data.draw(st.booleans()):
        frame = frame.reset_index(drop=True)
    result = qtv.pandas.qtv(frame, by="symbol", order="time", length=length, threads=data.draw(st.integers(1, 4)))
    assert same_bits(result["qtv"].to_numpy(), by_instrument(module, frame, length))


def test_polars_by_in_one_call_nulls_lazy_and_streaming(module):
    frame = universe(30, [0, 1, 5, 20] + [400] * 26).sample(frac=1.0, random_state=9).reset_index(drop=True)
    expected = by_instrument(module, frame, 14)
    polars_frame = pl.from_pandas(frame)
    expression = qtv.polars.qtv("high", "low", 14, by="symbol", order="time")
    eager = polars_frame.with_columns(expression)["qtv"]
    assert eager.dtype == pl.Float32 and eager.null_count() == int(np.isnan(expected).sum())
    assert same_bits(eager.to_numpy(), expected)
    # Warm-up bars are null, so comparisons leave them out.
    assert polars_frame.with_columns(expression).filter(pl.col("qtv") > -1e30).height == len(frame) - eager.null_count()
    lazy = polars_frame.lazy().with_columns(expression)
    assert same_bits(lazy.collect()["qtv"].to_numpy(), expected)
    assert same_bits(lazy.collect(engine="streaming")["qtv"].to_numpy(), expected)
    # .over(...) is a callback per group, rows in their order: sorted first.
    ordered = polars_frame.sort(["symbol", "time"])
    over = ordered.with_columns(qtv.polars.qtv("high", "low", 14).over("symbol"))
    assert same_bits(over["qtv"].to_numpy(), ordered.with_columns(expression)["qtv"].to_numpy())
    with pytest.raises((ValueError, pl.exceptions.ComputeError), match="missing value"):
        polars_frame.with_columns(time=pl.when(pl.col("high") > 100).then(pl.col("time"))).select(expression)


def test_polars_key_kinds_and_nulls(module):
    frame = universe(5, 80)
    frame["venue"] = frame.index % 3
    polars_frame = pl.from_pandas(frame).with_columns(
        symbol=pl.when(pl.col("symbol") == "S001").then(None).otherwise(pl.col("symbol")).cast(pl.Categorical))
    result = polars_frame.with_columns(qtv.polars.qtv("high", "low", 7, by=["symbol", "venue"], order="time"))
    pandas_frame = frame.copy()
    pandas_frame.loc[pandas_frame.symbol == "S001", "symbol"] = None
    assert same_bits(result["qtv"].to_numpy(), by_instrument(module, pandas_frame, 7, by=["symbol", "venue"]))


def test_polars_strings_of_one_hash_keep_their_own_instruments(module, monkeypatch):
    """Where different strings share a hash (here all of them), the key
    still tells them apart: each instrument's values as it alone gives
    them."""
    frame = universe(6, [0, 3, 40, 40, 90, 120]).sample(frac=1.0, random_state=4).reset_index(drop=True)
    frame.loc[frame.symbol == "S003", "symbol"] = None
    expected = by_instrument(module, frame, 9)
    polars_frame = pl.from_pandas(frame)
    monkeypatch.setattr(pl.Series, "hash", lambda self, *args, **kwargs: pl.repeat(7, len(self), dtype=pl.UInt64,
                                                                                     eager=True))
    result = polars_frame.with_columns(qtv.polars.qtv("high", "low", 9, by="symbol", order="time"))
    assert same_bits(result["qtv"].to_numpy(), expected)


def test_vectorbt_indicator_factory_takes_it_without_glue(module):
    vbt = pytest.importorskip("vectorbt")
    high, low = make_series("random_walk", 400)
    highs = pd.DataFrame({"A": high, "B": high + 2.0})
    lows = pd.DataFrame({"A": low, "B": low + 2.0})
    QTV = vbt.IndicatorFactory(class_name="QTV", input_names=["high", "low"], param_names=["length"],
                               output_names=["qtv"]).from_custom_func(qtv.qtv)
    indicator = QTV.run(highs, lows, length=[14, 30])
    assert indicator.qtv.shape == (400, 4)
    assert same_bits(indicator.qtv[(30, "B")].to_numpy(), alone(module, high + 2.0, low + 2.0, 30))
    assert same_bits(indicator.qtv[(14, "A")].to_numpy(), alone(module, high, low, 14))
