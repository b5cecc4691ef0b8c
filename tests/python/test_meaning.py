"""What a frame means, the same for every front end: frames paired by label,
keys grouped as pandas' groupby(dropna=False) groups them, orders sorted as
sort_values sorts them, missing values; a table of the frames that were
once computed wrongly without a word, and properties over random frames
held against the plain oracle (oracle.py)."""

from __future__ import annotations

import copy
import pickle
import struct

import numpy as np
import pandas as pd
import polars as pl
import pytest
from conftest import same_bits
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st
from oracle import by_history
from series import make_series

import qtv


def walk(rows: int, seed: int = 1) -> tuple:
    rng = np.random.default_rng(seed)
    mid = 100 + rng.standard_normal(rows).cumsum()
    half = 0.5 + rng.random(rows)
    return mid + half, mid - half


def keyed(keys, order=None, seed: int = 1, index=None) -> pd.DataFrame:
    """A frame of the given key column (a list or an array), an order
    column (by default the row number) and prices."""
    high, low = walk(len(keys), seed)
    order = np.arange(len(keys)) if order is None else order
    return pd.DataFrame({"key": keys, "order": order, "high": high, "low": low}, index=index)


# Each row: a frame that was once computed wrongly, and what it means.
def pairs_by_label():
    high, low = walk(60)
    highs = pd.DataFrame({"AAPL": high, "MSFT": high * 2})
    lows = pd.DataFrame({"AAPL": low, "MSFT": low * 2})
    expected = qtv.qtv(highs, lows, 14)
    assert same_bits(qtv.qtv(highs, lows[["MSFT", "AAPL"]], 14).to_numpy(), expected.to_numpy())
    assert list(qtv.qtv(highs, lows[["MSFT", "AAPL"]], 14).columns) == ["AAPL", "MSFT"]
    polars_result = qtv.qtv(pl.from_pandas(highs), pl.from_pandas(lows[["MSFT", "AAPL"]]), 14)
    assert polars_result.columns == ["AAPL", "MSFT"] and same_bits(polars_result.to_numpy(), expected.to_numpy())


def other_labels_refused():
    high, low = walk(30)
    highs = pd.DataFrame({"AAPL": high, "MSFT": high})
    for lows, message in [(pd.DataFrame({"AAPL": low, "IBM": low}), r"only in high \['MSFT'\], only in low \['IBM'\]"),
                          (pd.DataFrame([low, low], index=["AAPL", "AAPL"]).T, "more than once")]:
        with pytest.raises(ValueError, match=message):
            qtv.qtv(highs, lows, 14)
    with pytest.raises(ValueError, match="IBM"):
        qtv.qtv(pl.DataFrame({"AAPL": high, "MSFT": high}), pl.DataFrame({"AAPL": low, "IBM": low}), 14)


def polars_float_keys_by_value():
    # An option chain by strike: 0.25 and 0.75 two instruments, -0.0 and
    # 0.0 one, NaN and null one.
    keys = [0.25, 0.75, -0.0, 0.0, float("nan"), None] * 12
    frame = keyed(keys)
    expected = by_history(frame, "key", "order", 5)
    assert np.isnan(expected).sum() == 5 * 4
    result = pl.from_pandas(frame, nan_to_null=False).with_columns(
        qtv.polars.qtv("high", "low", 5, by="key", order="order"))
    assert same_bits(result["qtv"].to_numpy(), expected)
    assert same_bits(qtv.pandas.qtv(frame, by="key", order="order", length=5)["qtv"].to_numpy(), expected)


def integer_keys_over_their_whole_range():
    # The lowest int64 beside nulls, the highest beside it: three
    # instruments, no sentinel to collide with; the ends of uint64 too.
    for keys in (pd.array([None, -(2**63), 2**63 - 1] * 10, dtype="Int64"),
                 np.array([0, 2**64 - 1, 2**63] * 10, dtype=np.uint64)):
        frame = keyed(keys)
        expected = by_history(frame, "key", "order", 5)
        assert np.isnan(expected).sum() == 15
        assert same_bits(qtv.pandas.qtv(frame, by="key", order="order", length=5)["qtv"].to_numpy(), expected)
        polars_frame = pl.from_pandas(frame)
        result = polars_frame.with_columns(qtv.polars.qtv("high", "low", 5, by="key", order="order"))
        assert same_bits(result["qtv"].to_numpy(), expected)


def pyarrow_timestamp_order():
    frame = keyed(["A", "B"] * 20, order=pd.Series(pd.date_range("2024", periods=40, freq="h")[::-1])
                  .astype("timestamp[ns][pyarrow]"))
    expected = by_history(frame, "key", "order", 5)
    assert same_bits(qtv.pandas.qtv(frame, by="key", order="order", length=5)["qtv"].to_numpy(), expected)
    zoned = frame.assign(order=frame["order"].astype("timestamp[us, tz=Europe/Berlin][pyarrow]"))
    assert same_bits(qtv.pandas.qtv(zoned, by="key", order="order", length=5)["qtv"].to_numpy(), expected)


def ordered_categorical_by_its_categories():
    months = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]
    order = pd.Categorical(months[::-1] * 2, categories=months, ordered=True)
    frame = keyed(["A"] * 12 + ["B"] * 12, order=order)
    expected = by_history(frame, "key", "order", 3)
    alphabetical = by_history(frame.assign(order=frame["order"].astype(str)), "key", "order", 3)
    assert not same_bits(expected, alphabetical)
    assert same_bits(qtv.pandas.qtv(frame, by="key", order="order", length=3)["qtv"].to_numpy(), expected)
    polars_frame = pl.from_pandas(frame).with_columns(pl.col("order").cast(pl.Enum(months)))
    result = polars_frame.with_columns(qtv.polars.qtv("high", "low", 3, by="key", order="order"))
    assert same_bits(result["qtv"].to_numpy(), expected)


def uint64_order_beyond_int64():
    order = np.array([2**63 + 5, 2**63 + 1, 2**64 - 1, 2**63 + 3, 1, 2**63], dtype=np.uint64).repeat(1)
    frame = keyed(["A"] * 6, order=order)
    expected = by_history(frame, "key", "order", 1)
    assert same_bits(qtv.pandas.qtv(frame, by="key", order="order", length=1)["qtv"].to_numpy(), expected)
    result = pl.from_pandas(frame).with_columns(qtv.polars.qtv("high", "low", 1, by="key", order="order"))
    assert same_bits(result["qtv"].to_numpy(), expected)


def masked_bars_are_missing():
    high, low = make_series("random_walk", 50)
    mask = np.zeros(50, dtype=bool)
    mask[[3, 20, 21]] = True
    expected = qtv.qtv(np.where(mask, np.nan, high), low, 5)
    for dtype in (np.float32, np.float64):
        assert same_bits(qtv.qtv(np.ma.masked_array(high.astype(dtype), mask), low, 5), expected)
    stream = qtv.Stream.from_history(np.ma.masked_array(high, mask), low, 5)
    assert stream.__getstate__() == qtv.Stream.from_history(np.where(mask, np.nan, high), low, 5).__getstate__()


def threads_one_rule():
    high, low = make_series("random_walk", 30)
    for threads, error, message in [(0, ValueError, "from 1 to 1024, not 0"), (2**40, ValueError, "not 1099511627776"),
                                    (-1, ValueError, "not -1"), (1.5, TypeError, "not float"),
                                    (True, TypeError, "not bool")]:
        for call in (lambda: qtv.qtv(high, low, 5, threads=threads),
                     lambda: qtv.qtv(np.column_stack([high, low]), np.column_stack([low, low]), 5, threads=threads),
                     lambda: qtv.pandas.qtv(keyed(["A"] * 30), by="key", threads=threads),
                     lambda: pl.DataFrame({"high": high, "low": low}).select(qtv.polars.qtv(threads=threads))):
            with pytest.raises(error, match=message):
                call()
    assert same_bits(qtv.qtv(high, low, 5, threads=1024), qtv.qtv(high, low, 5))


def missing_columns_and_levels_are_key_errors():
    frame = keyed(["A"] * 10)
    for kwargs, name in [(dict(by="sym"), "'sym'"), (dict(by=["key", "venue"]), "'venue'"), (dict(order="when"), "'when'"),
                         (dict(high="top"), "'top'")]:
        with pytest.raises(KeyError, match=name):
            qtv.pandas.qtv(frame, **kwargs)


def tuple_by_is_one_label():
    frame = keyed(["A", "B"] * 15)
    wide = pd.concat({"meta": frame[["key", "order"]], "px": frame[["high", "low"]]}, axis=1)
    result = qtv.pandas.qtv(wide, high=("px", "high"), low=("px", "low"), by=("meta", "key"), order=("meta", "order"),
                            length=5)
    assert same_bits(result["qtv"].to_numpy(), by_history(frame, "key", "order", 5))


def missing_index_value_only_breaks_ties():
    # Order values unique: a NaN or NaT in an unsorted index changes nothing.
    for index in (pd.Index([3.0, np.nan, 1.0, 2.0] * 5), pd.DatetimeIndex(["2024-01-02", None, "2024-01-01",
                                                                            "2024-01-03"] * 5)):
        frame = keyed(["A"] * 20, order=np.arange(20)[::-1], index=index)
        expected = by_history(frame, "key", "order", 3)
        assert same_bits(qtv.pandas.qtv(frame, by="key", order="order", length=3)["qtv"].to_numpy(), expected)
    # Where it does break a tie, it comes after the other values.
    frame = keyed(["A"] * 8, order=[0, 0, 0, 1, 1, 2, 2, 2], index=pd.Index([np.nan, 5.0, 1.0, np.nan, -1.0, 2.0,
                                                                              np.nan, 0.0]))
    assert same_bits(qtv.pandas.qtv(frame, by="key", order="order", length=1)["qtv"].to_numpy(),
                     by_history(frame, "key", "order", 1))


def stream_update_any_real_number():
    for huge, infinity in [(10**400, np.inf), (-(10**400), -np.inf)]:
        stream = qtv.Stream(1)
        stream.update(1.0, 0.5)
        array = qtv.qtv(np.array([1.0, huge], dtype=object), [0.5, 0.5], 1)
        assert same_bits(np.array([stream.update(huge, 0.5)]), array[1:])
        assert same_bits(qtv.qtv([1.0, infinity], [0.5, 0.5], 1), array)


def two_dimensional_out_over_the_prices():
    # The module's rule: each bar reads its prices before it writes its
    # output, in bar order.  A 2-D out over the prices follows it history
    # by history (the columns in order), as 1-D calls over the same memory
    # do; shift 0 is out=high itself.
    high, low = make_series("random_walk", 200)
    wide_low = np.asfortranarray(np.column_stack([low, low + 3.0]), dtype=np.float32)
    for shift in (0, 1, 7):
        memory = np.concatenate([high, high + 3.0, np.zeros(shift)]).astype(np.float32)
        expected = memory.copy()
        for k in range(2):
            qtv.qtv(expected[200 * k:200 * k + 200], wide_low[:, k], 14, out=expected[200 * k + shift:200 * k + shift + 200])
        highs = memory[:400].reshape(200, 2, order="F")
        qtv.qtv(highs, wide_low, 14, out=memory[shift:shift + 400].reshape(200, 2, order="F"))
        assert same_bits(memory, expected), shift
    # An out in C order over prices in Fortran order: no history of it is
    # contiguous, so it cannot be written bar by bar; refused untouched.
    memory = np.concatenate([high, high]).astype(np.float32)
    with pytest.raises(ValueError, match="Fortran order"):
        qtv.qtv(memory.reshape(200, 2, order="F"), wide_low, 14, out=memory.reshape(200, 2))
    assert same_bits(memory, np.concatenate([high, high]))


class Tagged(qtv.Stream):
    pass


def stream_subclass_survives_pickling():
    stream = Tagged(14)
    stream.note = "feed A"
    for h, l in zip(*make_series("random_walk", 40)):
        stream.update(float(h), float(l))
    for twin in [pickle.loads(pickle.dumps(stream, protocol=p)) for p in range(pickle.HIGHEST_PROTOCOL + 1)] + \
            [copy.copy(stream), copy.deepcopy(stream)]:
        assert type(twin) is Tagged and twin.note == "feed A" and twin.__getstate__() == stream.__getstate__()


def checksum(data: bytes) -> int:
    """The state's checksum, as the stream forms it: whoever edits a state
    can form it too, so it proves nothing about the fields."""
    mask = (1 << 64) - 1
    prime = 0x9E3779B185EBCA87
    lanes = [0x60EA27EEADC0B5D6, 0xC2B2AE3D27D4EB4F, 0x165667B19E3779F9, len(data)]
    at = 0
    while at + 32 <= len(data):
        for k in range(4):
            word = int.from_bytes(data[at + 8 * k:at + 8 * k + 8], "little")
            lane = ((lanes[k] ^ word) * prime) & mask
            lanes[k] = ((lane << 31) | (lane >> 33)) & mask
        at += 32
    h = (lanes[0] ^ (lanes[1] * 3) ^ (lanes[2] * 5) ^ (lanes[3] * 7)) & mask
    for byte in data[at:]:
        h = ((h ^ byte) * prime) & mask
    h ^= h >> 29
    h = (h * 0xBF58476D1CE4E5B9) & mask
    return h ^ (h >> 32)


def stream_state_fields_are_checked():
    stream = qtv.Stream(14)
    for h, l in zip(*make_series("random_walk", 100)):
        stream.update(float(h), float(l))
    state = bytearray(stream.__getstate__())
    bars_at = 8 + 48 + 4 + 4  # magic, build, format version, length
    assert struct.unpack_from("<q", state, bars_at)[0] == 100
    for bars in (2**62, -1, 99, 101, 0):
        edited = bytearray(state)
        struct.pack_into("<q", edited, bars_at, bars)
        struct.pack_into("<Q", edited, len(edited) - 8, checksum(bytes(edited[:-8])))
        with pytest.raises(ValueError, match="inconsistent"):
            qtv._restored(bytes(edited))
    # A stream whose window goes by the bound: the prices, the current
    # block's sums and the block before's suffix sums are formed again from
    # the ring and held against the saved ones.  (Fields after the header:
    # the bar count, four prices, two smoothed values, two rows of four
    # sums, a flag, the ring of 2 x length values, the weights, the suffix
    # sums: four a row.)
    length, bars = 100, 250
    stream = qtv.Stream(length)
    for h, l in zip(*make_series("random_walk", bars)):
        stream.update(float(h), float(l))
    state = bytearray(stream.__getstate__())
    fields_at = 8 + 48 + 4 + 4
    suffixes_at = fields_at + 8 + 16 + 16 + 64 + 4 + 3 * length * 8
    t = (bars - 2) % length

    def high_far_above(edited):
        (high,) = struct.unpack_from("<f", edited, fields_at + 8)
        struct.pack_into("<f", edited, fields_at + 8, high + 1000.0)

    def last_bit(at):
        def edit(edited):
            edited[at] ^= 1
        return edit

    qtv._restored(bytes(state))  # as saved: taken
    for edit in (high_far_above, last_bit(fields_at + 40), last_bit(fields_at + 72),
                 last_bit(suffixes_at + 32 * (t + 5)), last_bit(suffixes_at + 32 * (length - 1))):
        edited = bytearray(state)
        edit(edited)
        struct.pack_into("<Q", edited, len(edited) - 8, checksum(bytes(edited[:-8])))
        with pytest.raises(ValueError, match="inconsistent"):
            qtv._restored(bytes(edited))


FAULTS = [pairs_by_label, other_labels_refused, polars_float_keys_by_value, integer_keys_over_their_whole_range,
          pyarrow_timestamp_order, ordered_categorical_by_its_categories, uint64_order_beyond_int64,
          masked_bars_are_missing, threads_one_rule, missing_columns_and_levels_are_key_errors, tuple_by_is_one_label,
          missing_index_value_only_breaks_ties, stream_update_any_real_number, two_dimensional_out_over_the_prices,
          stream_subclass_survives_pickling, stream_state_fields_are_checked]


@pytest.mark.parametrize("case", FAULTS, ids=lambda case: case.__name__)
def test_fault(case):
    case()


# -- Properties over random frames ---------------------------------------------

_MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]
_WORDS = ["b", "a", "B", "", "ab", "é"]


def _key_column(kind: str, codes: np.ndarray, missing: np.ndarray):
    """A key column of kind: the rows' codes as values of that kind (one
    value a code), missing rows missing."""
    def pick(pool):
        return [None if m else pool[c % len(pool)] for c, m in zip(codes.tolist(), missing.tolist())]

    if kind == "float":
        values = pick([0.25, 0.75, -0.0, 0.0, 1e300, -1.5, float("nan")])
        return np.array([np.nan if v is None else v for v in values], dtype=np.float64)
    if kind == "int64 ends":
        return pd.array(pick([-(2**63), 2**63 - 1, 0, -1, 5]), dtype="Int64")
    if kind == "uint64 ends":
        return np.array(pick([0, 2**64 - 1, 2**63, 2**63 - 1, 7]) if not missing.any() else
                        [0 if v is None else v for v in pick([0, 2**64 - 1, 2**63, 2**63 - 1, 7])], dtype=np.uint64)
    if kind == "string":
        return np.array(pick(_WORDS), dtype=object)
    if kind == "pyarrow string":
        return pd.array(pick(_WORDS), dtype="string[pyarrow]")
    if kind in ("categorical", "ordered categorical"):
        return pd.Categorical(pick(_MONTHS[:5]), categories=_MONTHS[:6][::-1], ordered=kind == "ordered categorical")
    if kind == "boolean":
        return pd.array(pick([True, False]), dtype="boolean")
    if kind == "date":
        return pd.to_datetime(pd.Series(pick(["2024-03-01", "2023-12-31", "1970-01-01"])), format="%Y-%m-%d").to_numpy()
    raise ValueError(kind)


_ORDER_KINDS = ["int8", "int16", "int32", "int64", "uint8", "uint16", "uint32", "uint64", "float32", "float64",
                "datetime s", "datetime ms", "datetime ns", "tz-aware", "pyarrow timestamp", "ordered categorical"]


def _order_column(kind: str, draws: np.ndarray):
    """An order column of kind from small integers (equal ones tie): the
    dtype's ends among its values."""
    if kind.startswith("int") or kind.startswith("uint"):
        info = np.iinfo(kind)
        pool = np.array(sorted({info.min, info.min + 1, 0, 1, 2, info.max - 1, info.max}), dtype=object)
        return np.array(pool[draws % len(pool)].tolist(), dtype=kind)
    if kind.startswith("float"):
        pool = [-np.inf, -1e30, -1.0, -0.0, 0.0, 1e-30, 2.5, np.inf]
        return np.array([pool[d % len(pool)] for d in draws.tolist()], dtype=kind)
    if kind.startswith("datetime"):
        unit = kind.split()[1]
        return (np.datetime64("2000-01-01", unit) + draws.astype(np.int64) * 3).astype(f"datetime64[{unit}]")
    times = pd.Series(pd.Timestamp("2024-03-31 00:30", tz="Europe/Berlin") + pd.to_timedelta(draws * 1800, unit="s"))
    if kind == "tz-aware":
        return times
    if kind == "pyarrow timestamp":
        return times.astype("timestamp[ms, tz=Europe/Berlin][pyarrow]")
    return pd.Categorical([_MONTHS[::-1][d % 12] for d in draws.tolist()], categories=_MONTHS, ordered=True)


@st.composite
def frames(draw, with_index: bool = True, two_levels: bool = True):
    """A frame of random instruments: key columns of random kinds, an order
    column of a random kind with ties, missing keys, a layout (grouped,
    panel, shuffled) and an index that breaks ties (unsorted, with
    repeats, with missing values) or not."""
    rows = draw(st.integers(0, 60))
    seed = draw(st.integers(0, 2**16))
    rng = np.random.default_rng(seed)
    kinds = draw(st.lists(st.sampled_from(["float", "int64 ends", "uint64 ends", "string", "pyarrow string",
                                           "categorical", "ordered categorical", "boolean", "date"]),
                          min_size=1, max_size=2))
    share_missing = draw(st.sampled_from([0.0, 0.0, 0.2, 0.6]))
    high, low = walk(rows, seed)
    frame = pd.DataFrame({"high": high, "low": low})
    by = []
    for k, kind in enumerate(kinds):
        codes = rng.integers(0, draw(st.integers(1, 4)), rows)
        missing = rng.random(rows) < share_missing if kind != "uint64 ends" else np.zeros(rows, dtype=bool)
        frame[f"key{k}"] = _key_column(kind, codes, missing)
        by.append(f"key{k}")
    order_kind = draw(st.sampled_from(_ORDER_KINDS))
    frame["order"] = _order_column(order_kind, rng.integers(0, draw(st.sampled_from([3, 12, 1000])), rows))
    layout = draw(st.sampled_from(["grouped", "panel", "shuffled"]))
    if layout == "grouped":
        frame = frame.sort_values(by + ["order"], kind="stable")
    elif layout == "panel":
        frame = frame.sort_values("order", kind="stable")
    else:
        frame = frame.iloc[rng.permutation(rows)]
    index = draw(st.sampled_from((["range", "reversed", "repeats", "with NaN"] + (["two levels"] if two_levels else []))
                                 if with_index else ["range"]))
    if index == "range":
        frame = frame.reset_index(drop=True)
    elif index == "reversed":
        frame.index = np.arange(rows)[::-1] * 3
    elif index == "repeats":
        frame.index = rng.integers(0, 4, rows)
    elif index == "with NaN":
        frame.index = np.where(rng.random(rows) < 0.3, np.nan, rng.integers(0, 5, rows).astype(float))
    else:
        frame.index = pd.MultiIndex.from_arrays([rng.integers(0, 3, rows), np.where(
            rng.random(rows) < 0.3, np.nan, rng.integers(0, 3, rows).astype(float))], names=["day", "venue"])
    return frame, (by if len(by) > 1 else by[0]), order_kind


def _polars_frame(frame: pd.DataFrame, order_kind: str) -> pl.DataFrame:
    polars_frame = pl.from_pandas(frame.reset_index(drop=True))
    if order_kind == "ordered categorical":
        # Polars' kind for a categorical in its categories' order.
        polars_frame = polars_frame.with_columns(pl.col("order").cast(pl.String).cast(pl.Enum(_MONTHS)))
    return polars_frame


@settings(max_examples=120, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(drawn=frames(), length=st.integers(1, 6), threads=st.sampled_from([None, 1, 3]))
def test_pandas_means_what_pandas_means(drawn, length, threads):
    frame, by, _ = drawn
    expected = by_history(frame, by, "order", length)
    result = qtv.pandas.qtv(frame, by=by, order="order", length=length, threads=threads)
    assert same_bits(result["qtv"].to_numpy(), expected)
    assert result.index.equals(frame.index)


@settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(drawn=frames(with_index=False), length=st.integers(1, 6))
def test_polars_means_what_pandas_means(drawn, length):
    frame, by, order_kind = drawn
    expected = by_history(frame, by, "order", length)
    polars_frame = _polars_frame(frame, order_kind)
    expression = qtv.polars.qtv("high", "low", length, by=by if isinstance(by, list) else [by], order="order")
    assert same_bits(polars_frame.with_columns(expression)["qtv"].to_numpy(), expected)
    lazy = polars_frame.lazy().with_columns(expression)
    assert same_bits(lazy.collect()["qtv"].to_numpy(), expected)
    assert same_bits(lazy.collect(engine="streaming")["qtv"].to_numpy(), expected)


@settings(max_examples=40, deadline=None)
@given(data=st.data())
def test_wide_frames_pair_by_label(data):
    """Columns of random labels (a MultiIndex among them) in another order
    in low: each column computed with its own label's prices."""
    count = data.draw(st.integers(1, 5))
    nested = data.draw(st.booleans())
    labels = [("px", f"S{k}") for k in range(count)] if nested else [f"S{k}" for k in range(count)]
    rows = data.draw(st.integers(0, 40))
    length = data.draw(st.integers(1, 8))
    columns = [walk(rows, seed=k) for k in range(count)]
    high = pd.DataFrame({label: h for label, (h, _) in zip(labels, columns)})
    low = pd.DataFrame({label: l for label, (_, l) in zip(labels, columns)})
    moved = low[[labels[k] for k in data.draw(st.permutations(range(count)))]]
    result = qtv.qtv(high, moved, length)
    assert list(result.columns) == labels
    for label, (h, l) in zip(labels, columns):
        assert same_bits(result[label].to_numpy(), qtv.qtv(h, l, length))
    polars_result = qtv.qtv(pl.DataFrame({f"S{k}": h for k, (h, _) in enumerate(columns)}),
                            pl.DataFrame({f"S{k}": l for k, (_, l) in enumerate(columns)})
                            .select([f"S{k}" for k in data.draw(st.permutations(range(count)))]), length)
    for k, (h, l) in enumerate(columns):
        assert same_bits(polars_result[f"S{k}"].to_numpy(), qtv.qtv(h, l, length))
