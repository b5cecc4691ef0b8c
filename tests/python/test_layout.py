"""Two-dimensional prices in every layout numpy gives them: C and Fortran
order, strided, sliced, reversed and broadcast views, unaligned memory,
and out= in either order or strided; every column bit for bit the module's
over that column alone.  What matters in the shapes: columns that do not
fill the four-by-four steps of the transposition (or a block of 16) and
bars that do not fill four rows, no bars, one bar, no columns."""

from __future__ import annotations

import numpy as np
import pytest
from conftest import same_bits, with_nan_for_unwritten
from series import make_series

import qtv
from qtv import _core

LENGTHS = [1, 14, 400]  # 400: at least the bars of most shapes, so no value


def table(kind: str, bars: int, columns: int) -> tuple[np.ndarray, np.ndarray]:
    """bars x columns prices in C order, each column a history of its own
    (the series of the kind, shifted and scaled apart)."""
    high, low = make_series(kind, bars)
    scale = np.float32(1.0) + np.arange(columns, dtype=np.float32) / 8
    shift = np.arange(columns, dtype=np.float32) * 3
    with np.errstate(over="ignore", invalid="ignore"):  # the wild series' huge prices
        return np.ascontiguousarray(high[:, None] * scale + shift), np.ascontiguousarray(low[:, None] * scale + shift)


def unaligned(array: np.ndarray) -> np.ndarray:
    """The same values at an address that is not a multiple of 4."""
    memory = np.zeros(array.nbytes + 1, dtype=np.uint8)
    view = memory[1:].view(np.float32).reshape(array.shape)
    view[...] = array
    assert not view.flags.aligned or view.size == 0
    return view


# Each layout from a C-order table (bars x columns): the 2-D prices passed
# and the table of the same values as passed, row for row.
LAYOUTS = {
    "C": lambda a: a,
    "F": np.asfortranarray,
    "C, every other row, columns from 1": lambda a: np.vstack([a, a])[::2, 1:] if a.shape[1] else a[::2],
    "C, columns reversed": lambda a: a[:, ::-1],
    "C, rows reversed": lambda a: a[::-1],
    "C, every third column": lambda a: np.repeat(a, 3, axis=1)[:, ::3],
    "F, every other row": lambda a: np.asfortranarray(np.vstack([a, a]))[::2],
    "F, rows reversed": lambda a: np.asfortranarray(a)[::-1],
    "F, every other column": lambda a: np.asfortranarray(np.repeat(a, 2, axis=1))[:, ::2],
    "transposed C": lambda a: np.ascontiguousarray(a.T).T,
    "float64, C": lambda a: a.astype(np.float64),
    "unaligned": unaligned,
}

SHAPES = [(300, 17), (301, 3), (300, 1), (3, 5), (1, 4), (0, 3), (20, 0), (40000, 33)]


def per_column(module, high: np.ndarray, low: np.ndarray, lengths) -> np.ndarray:
    """What the wide call must give: each column at each length alone, the
    lengths' blocks of columns in order."""
    bars, columns = high.shape
    result = np.empty((bars, len(lengths) * columns), dtype=np.float32)
    for g, length in enumerate(lengths):
        for k in range(columns):
            result[:, g * columns + k] = with_nan_for_unwritten(module(high[:, k], low[:, k], length))
    return result


@pytest.mark.parametrize("shape", SHAPES, ids=lambda s: f"{s[0]}x{s[1]}")
@pytest.mark.parametrize("layout", list(LAYOUTS))
def test_every_layout_against_per_column_calls(module, layout, shape):
    high, low = table("random_walk", *shape)
    make = LAYOUTS[layout]
    wide_high, wide_low = make(high), make(low)
    expected = per_column(module, np.asarray(wide_high, np.float32), np.asarray(wide_low, np.float32), LENGTHS)
    for threads in (1, 4):
        grid = qtv.qtv(wide_high, wide_low, LENGTHS, threads=threads)
        assert same_bits(grid, expected), threads
    columns = wide_high.shape[1]
    assert same_bits(qtv.qtv(wide_high, wide_low, 14), expected[:, columns:2 * columns])


@pytest.mark.parametrize("kind", ["zigzag", "with_nan", "wild", "subnormal", "constant"])
def test_series_kinds_in_c_order(module, kind):
    # A block's copies hold every bit of the prices: NaN payloads, infinities,
    # subnormals come through the transposition unchanged.
    high, low = table(kind, 2000, 19)
    assert same_bits(qtv.qtv(high, low, [3, 14, 100], threads=3), per_column(module, high, low, [3, 14, 100]))


# Wide tables in C order go a row of the table at a time: whole rows on
# one thread, on several a segment of the rows each where they pay for it
# and else a stretch of every row, in chunks of rows that each start from
# the chunk before, calls of as many columns as their scratch allows; the
# columns past the last whole group of vector lanes are copied.  NaN and
# infinities beside the chunks' first rows.  62 columns of 30,000 bars at
# length 14 have rows enough for segments of rows by default.
@pytest.mark.parametrize("columns, bars, lengths", [(198, 5000, [1, 14, 400]), (200, 16000, [3000]),
                                                    (62, 30000, [14])],
                         ids=["198 columns", "200 columns, length 3000", "62 columns, segments of rows"])
def test_wide_tables_by_rows(module, columns, bars, lengths):
    high, low = table("random_walk", bars, columns)
    marked_near(high, low, [14 + 2048, 14 + 2 * 2048, 3000 + 12000], 14)
    expected = per_column(module, high, low, lengths)
    for threads in (1, 2, 4):
        assert same_bits(qtv.qtv(high, low, lengths, threads=threads), expected), threads
    reversed_expected = per_column(module, high[::-1], low[::-1], lengths)
    assert same_bits(qtv.qtv(high[::-1], low[::-1], lengths, threads=1), reversed_expected)


def test_broadcast_prices(module):
    # Zero strides: one history for every column, and a row held for every
    # bar (flat histories).
    high, low = make_series("random_walk", 500)
    for wide_high, wide_low in [
        (np.broadcast_to(high[:, None], (500, 6)), np.broadcast_to(low[:, None], (500, 6))),
        (np.broadcast_to(high[:6], (500, 6)), np.broadcast_to(low[:6], (500, 6))),
    ]:
        expected = per_column(module, np.array(wide_high), np.array(wide_low), [14])
        assert same_bits(qtv.qtv(wide_high, wide_low, 14, threads=2), expected)


OUTS = {
    "F": lambda shape: np.full(shape, -1.0, dtype=np.float32, order="F"),
    "C": lambda shape: np.full(shape, -1.0, dtype=np.float32),
    "C, strided view": lambda shape: np.full((shape[0] * 2, shape[1] * 3), -1.0, dtype=np.float32)[::2, ::3],
    "F, rows reversed": lambda shape: np.full(shape, -1.0, dtype=np.float32, order="F")[::-1],
}


@pytest.mark.parametrize("out_layout", list(OUTS))
@pytest.mark.parametrize("layout", ["C", "F", "C, every other row, columns from 1"])
def test_out_in_every_layout(module, layout, out_layout):
    # out= keeps what it held where no value is written, in any layout.
    high, low = table("random_walk", 301, 18)
    wide_high, wide_low = LAYOUTS[layout](high), LAYOUTS[layout](low)
    columns = wide_high.shape[1]
    out = OUTS[out_layout]((301, len(LENGTHS) * columns))
    expected = per_column(module, np.asarray(wide_high), np.asarray(wide_low), LENGTHS)
    expected[np.isnan(expected)] = -1.0
    assert qtv.qtv(wide_high, wide_low, LENGTHS, out=out, threads=3) is out
    assert same_bits(out, expected)


def test_out_over_c_order_prices_reads_them_first(module):
    # Prices whose columns are not contiguous are read whole before out is
    # written, as those that need a conversion are: out=high itself, in C
    # order, gives the values of the prices as they were.
    high, low = table("random_walk", 300, 5)
    expected = per_column(module, high, low, [14])
    expected[np.isnan(expected)] = high[np.isnan(expected)]
    qtv.qtv(high, low, 14, out=high)
    assert same_bits(high, expected)


def piece_boundaries(bars: int, length: int) -> list[int]:
    """Where the copies of a column of bars bars are cut: the bars each
    piece after the first begins its outputs at."""
    outputs = _core.piece_outputs(bars, length)
    return list(range(length + outputs, bars, outputs))


def marked_near(high: np.ndarray, low: np.ndarray, bars_at: list[int], length: int) -> None:
    """NaN and infinities in the bars a piece shares with the piece before
    (its first length) and beside the cut, a different mark a column."""
    near = sorted({b + d for b in bars_at for d in (-length - 1, -length, -length + 1, -1, 0, 1)
                   if 0 <= b + d < high.shape[0]})
    for k in range(high.shape[1]):
        if k % 3 == 0:
            high[near, k] = np.nan
        elif k % 3 == 1:
            low[near, k] = np.inf
        elif k % 4 == 2:
            high[near, k] = -np.inf


def pieces_case(length: int, remainder: int, pieces: int = 3) -> int:
    """The bars of a history of `pieces` whole pieces and `remainder`
    outputs past them (a piece's size may depend on the history's)."""
    bars = 200_000
    for _ in range(4):
        bars = length + pieces * _core.piece_outputs(bars, length) + remainder
    return bars


# (length, a cut and the outputs past the last one, or a history's bars;
# columns)
PIECES = [
    (14, ("cut", 1), 17),      # a last piece of one output
    (14, ("cut", 0), 16),      # pieces that end where the history does
    (14, ("cut", 13), 15),     # length - 1 past a cut
    (14, ("cut", 15), 1),      # length + 1
    (1, ("cut", 2), 17),
    (2, ("cut", 1), 5),
    (100, ("cut", 99), 17),
    (100, ("cut", 101), 4),
    (1000, ("cut", 1), 16),
    (1000, ("cut", 999), 3),
    (3000, ("cut", 1), 5),
    (14, ("bars", 5000), 17),  # shorter than a piece
    # A length longer than a piece's outputs: the history's plan has one
    # chunk, and it is one piece.
    (12000, ("bars", 20000), 3),
]


@pytest.mark.parametrize("length, bars, columns", PIECES,
                         ids=[f"length {l}, {k} {v}, {c} columns" for l, (k, v), c in PIECES])
def test_pieces_against_per_column_calls(module, length, bars, columns):
    # Columns copied a piece at a time (C-order prices, or a C-order out=),
    # each piece from the smoothed values the one before ended with: the
    # cuts, with NaN and infinities beside them and in the bars two pieces
    # share, give every column's own call.
    kind, value = bars
    bars = pieces_case(length, value) if kind == "cut" else value
    high, low = table("random_walk", bars, columns)
    cuts = piece_boundaries(bars, length)
    if kind == "cut":
        outputs = _core.piece_outputs(bars, length)
        assert len(cuts) >= 2 and (bars - length) % outputs == value % outputs, (bars, cuts)
    else:
        assert len(cuts) <= 1, cuts
    marked_near(high, low, cuts, length)
    expected = per_column(module, high, low, [length])
    unwritten = (np.arange(bars) < length)[:, None]
    for make in (LAYOUTS["C"], LAYOUTS["F"]):
        wide_high, wide_low = make(high), make(low)
        assert same_bits(qtv.qtv(wide_high, wide_low, length, threads=1), expected)
        for order in ("C", "F"):
            out = np.full((bars, columns), -1.0, np.float32, order=order)
            assert qtv.qtv(wide_high, wide_low, length, out=out, threads=3) is out
            assert same_bits(out, np.where(unwritten, np.float32(-1.0), expected))


def doubles(values: np.ndarray, seed: int) -> np.ndarray:
    """float64 prices near values that float cannot hold: halfway and near
    halfway between two floats, beyond the float range, below its smallest
    subnormal, NaN payloads, -0.0, scattered through the bars."""
    rng = np.random.default_rng(seed)
    result = values.astype(np.float64)
    spacing = np.spacing(np.abs(values)).astype(np.float64)
    result += spacing * rng.choice([0.5, 0.5 - 2**-20, 0.5 + 2**-20, 0.25, -0.5], size=values.shape)
    payload = np.array([0x7FF0_0000_2000_0001, 0xFFF8_0000_0000_0400, 0x7FF8_1234_5678_9ABC], np.uint64).view(np.float64)
    special = np.concatenate([[3.5e38, -1e39, 3.4028235677973366e38, 3.4028235677973362e38, 1e-46, -1e-45, 2e-45,
                               -0.0, np.inf], payload])
    where = rng.random(values.shape) < 0.02
    result[where] = rng.choice(special, size=int(where.sum()))
    return result


@pytest.mark.parametrize("layout", ["C", "F", "C, every other row, columns from 1", "C, rows reversed"])
def test_doubles_rounded_as_read(module, layout):
    # float64 prices (np.column_stack's, a pandas frame's) are rounded to
    # the nearest float as the wide call copies them, over pieces: the bits
    # numpy's conversion gives, ties to even, infinities beyond the float
    # range, subnormals and zeros below it, NaN payloads kept.
    bars = pieces_case(14, 7, pieces=2)
    high, low = table("random_walk", bars, 17)
    high64, low64 = LAYOUTS[layout](doubles(high, 1)), LAYOUTS[layout](doubles(low, 2))
    columns = high64.shape[1]
    with np.errstate(over="ignore", invalid="ignore"):  # the signalling NaN
        high32, low32 = high64.astype(np.float32), low64.astype(np.float32)
    assert not np.array_equal(high32.astype(np.float64), high64)
    expected = per_column(module, high32, low32, [1, 14])
    for threads in (1, 3):
        assert same_bits(qtv.qtv(high64, low64, [1, 14], threads=threads), expected)
    out = np.full((bars, columns), -1.0, np.float32)
    qtv.qtv(high64, low64, 14, out=out)
    assert same_bits(out, np.where((np.arange(bars) < 14)[:, None], np.float32(-1.0), expected[:, columns:]))
    # One float64 side and one float32 side.
    with np.errstate(invalid="ignore"):
        assert same_bits(qtv.qtv(high64, low32, 14, threads=2), expected[:, columns:])


def test_long_float64_columns_in_fortran_order(module):
    # float64 columns that lie bar after bar are rounded a column at a
    # time, as much of one as a thread's copies hold (16 MB of floats): a
    # longer column goes in parts, each from the smoothed values the part
    # before ended with.
    bars = 2_500_000
    high, low = table("random_walk", bars, 2)
    high64, low64 = np.asfortranarray(doubles(high, 3)), np.asfortranarray(doubles(low, 4))
    with np.errstate(over="ignore", invalid="ignore"):
        expected = per_column(module, high64.astype(np.float32), low64.astype(np.float32), [14, 500])
    for threads in (1, 2):
        assert same_bits(qtv.qtv(high64, low64, [14, 500], threads=threads), expected)


def _added_one_by_one(values: np.ndarray):
    import pandas as pd

    frame = pd.DataFrame(index=range(values.shape[0]))
    for k in range(values.shape[1]):
        frame[f"S{k}"] = values[:, k]  # a block a column
    return frame


# pandas frames of a column per instrument, each built from float64
# prices near halfway between two floats (doubles), as users come by them:
# the frame holds its values in one block or in several, of one dtype or
# of several (where each column is converted as it stands).
FRAMES = {
    "float64, from a 2-D array": lambda pd, h: pd.DataFrame(h),
    "float64, from a 2-D array in Fortran order": lambda pd, h: pd.DataFrame(np.asfortranarray(h)),
    "float64, from columns": lambda pd, h: pd.DataFrame({f"S{k}": h[:, k] for k in range(h.shape[1])}),
    "float64, a block a column": lambda pd, h: _added_one_by_one(h),
    "float64, every other column reversed": lambda pd, h: pd.DataFrame(h).iloc[:, ::-2],
    "float64, every other row": lambda pd, h: pd.DataFrame(h).iloc[::2],
    "float32": lambda pd, h: pd.DataFrame(h.astype(np.float32)),
    "int64": lambda pd, h: pd.DataFrame(np.clip(np.nan_to_num(h), -1e6, 1e6).astype(np.int64)),
    "float32 and float64": lambda pd, h: pd.DataFrame({k: h[:, k].astype(np.float32) if k % 2 else h[:, k]
                                                       for k in range(h.shape[1])}),
    "float64 and nullable Float64 with NA": lambda pd, h: pd.DataFrame(
        {k: pd.array(h[:, k], dtype="Float64") if k == 1 else h[:, k] for k in range(h.shape[1])}).mask(
        pd.DataFrame(np.arange(h.size).reshape(h.shape) % 7 == 0), other=pd.NA),
}


@pytest.mark.parametrize("make", list(FRAMES))
def test_frames_against_their_columns_alone(module, make):
    import pandas as pd

    high, low = table("random_walk", 3000, 9)
    with np.errstate(over="ignore", invalid="ignore"):  # beyond the float range, NaN payloads
        frame_high, frame_low = FRAMES[make](pd, doubles(high, 5)), FRAMES[make](pd, doubles(low, 6))
    for threads in (1, 3):
        with np.errstate(over="ignore", invalid="ignore"):
            result = qtv.qtv(frame_high, frame_low, [1, 14], threads=threads)
        assert result.index.equals(frame_high.index)
        for g, length in enumerate([1, 14]):
            for k, label in enumerate(frame_high.columns):
                with np.errstate(over="ignore", invalid="ignore"):
                    alone = qtv.qtv(frame_high[label], frame_low[label], length)
                assert same_bits(result.iloc[:, g * frame_high.shape[1] + k].to_numpy(), alone.to_numpy()), (label, threads)


# Polars frames of a column per instrument: nulls, NaN, float32 beside
# float64, integers (converted a column at a time).
POLARS_FRAMES = {
    "Float64 with nulls": lambda pl, h: pl.DataFrame({f"S{k}": h[:, k] for k in range(h.shape[1])}).with_columns(
        pl.when(pl.int_range(pl.len()) % 5 == 0).then(None).otherwise(pl.col("S1")).alias("S1")),
    "Float32": lambda pl, h: pl.DataFrame({f"S{k}": h[:, k].astype(np.float32) for k in range(h.shape[1])}),
    "Float32 and Float64": lambda pl, h: pl.DataFrame(
        {f"S{k}": h[:, k].astype(np.float32) if k % 2 else h[:, k] for k in range(h.shape[1])}),
    "Int64 and Float64": lambda pl, h: pl.DataFrame(
        {f"S{k}": np.clip(np.nan_to_num(h[:, k]), -1e6, 1e6).astype(np.int64) if k % 2 else h[:, k]
         for k in range(h.shape[1])}),
}


@pytest.mark.parametrize("make", list(POLARS_FRAMES))
def test_polars_frames_against_their_columns_alone(module, make):
    import polars as pl

    high, low = table("random_walk", 3000, 9)
    with np.errstate(over="ignore", invalid="ignore"):  # beyond the float range, NaN payloads
        frame_high, frame_low = POLARS_FRAMES[make](pl, doubles(high, 5)), POLARS_FRAMES[make](pl, doubles(low, 6))
        result = qtv.qtv(frame_high, frame_low, 14, threads=3)
        for label in frame_high.columns:
            alone = qtv.qtv(frame_high[label], frame_low[label], 14)
            assert same_bits(result[label].to_numpy(), alone.to_numpy()), label


def test_frames_without_columns():
    import pandas as pd
    import polars as pl

    frame = pd.DataFrame(index=pd.date_range("2026-01-01", periods=5))
    result = qtv.qtv(frame, frame, [3, 14])
    assert isinstance(result, pd.DataFrame) and result.shape == (5, 0) and result.index.equals(frame.index)
    result = qtv.qtv(pl.DataFrame(), pl.DataFrame(), 14)
    assert isinstance(result, pl.DataFrame) and result.shape == (0, 0)
