"""One history over many threads: its outputs cut into segments computed at
once from estimated starts, checked in order and repaired where the
estimate differs.  Every cut, thread count and warm-up gives the module's
bits.  The extension's knobs force short segments (a few thousand bars
instead of the millions that pay for a thread) and short warm-ups (0: the
ring estimated from the segment's first bar, which nearly always needs the
repair)."""

from __future__ import annotations

import functools
import subprocess
import sys

import numpy as np
import pytest

import qtv
from qtv import _core, _many
from conftest import same_bits, with_nan_for_unwritten
from series import make_series

BARS = 12_000


@functools.lru_cache(maxsize=None)
def series(kind: str, bars: int = BARS) -> tuple:
    return make_series(kind, bars)


def segmented(high, low, length, threads, segment, warmup, offsets=None, lengths=None, rows=None):
    """compute_many with the knobs: (values, written, bars repaired)."""
    offsets = np.array([0, high.shape[0]], dtype=np.int64) if offsets is None else offsets
    lengths = np.array([length], dtype=np.int32) if lengths is None else lengths
    out = np.empty((lengths.shape[0], high.shape[0]), dtype=np.float32)
    written = np.empty(out.shape, dtype=np.uint8)
    again = _core.compute_many(high, low, offsets, lengths, out, written, threads, rows, True, segment, warmup)
    return out, written.view(bool), again


def expected(module, high, low, length):
    return with_nan_for_unwritten(module(high, low, length))


# (kind, length, segment bars, warm-up bars per tap): walks, cancelling and
# periodic series whose estimates may never meet, flat stretches that keep
# them apart (segments of 3,000 bars start at a stretch's first bar, 2,999
# and 3,001 just before and after it), NaN and infinite prices (a NaN state
# meets no finite estimate), octave leaps; lengths from 1 to beyond a
# segment; warm-ups from none to the default (-1).
CASES = [
    (kind, length, segment, warmup)
    for kind in ("random_walk", "zigzag", "tiled", "flat_stretch", "with_nan", "with_infinity", "octaves", "wild",
                 "constant")
    for length in (1, 2, 14, 100, 2_500)
    for segment, warmup in ((2_000, 0), (1_999, 20), (3_000, -1))
]
CASES += [("flat_stretch", length, segment, warmup) for length in (3, 14) for segment in (2_999, 3_001)
          for warmup in (0, 4, -1)]
# Segments shorter than the length, a segment of one bar, a length one
# short of the history.
CASES += [("random_walk", 500, 7, 0), ("octaves", 40, 1, 0), ("random_walk", BARS - 1, 1_000, 0),
          ("tiled", 5_000, 999, 1)]


@pytest.mark.parametrize("kind,length,segment,warmup", CASES, ids=lambda v: str(v))
def test_segments_give_the_modules_bits(module, kind, length, segment, warmup):
    high, low = series(kind)
    want = expected(module, high, low, length)
    assert same_bits(qtv.qtv(high, low, length, threads=1), want)
    for threads in (1, 2, 3, 8, 16):
        values, written, _ = segmented(high, low, length, threads, segment, warmup)
        assert same_bits(values[0], want), (threads, np.flatnonzero(values[0].view(np.uint32) != want.view(np.uint32))[:5])
        assert np.array_equal(written[0], ~np.isnan(want) | (np.arange(BARS) >= qtv.lookback(length)))


def test_every_thread_count_gives_the_same_bits(module):
    high, low = series("octaves")
    want = expected(module, high, low, 14)
    for threads in range(1, 17):
        for segment, warmup in ((1_000, 0), (1_500, 2)):
            assert same_bits(segmented(high, low, 14, threads, segment, warmup)[0][0], want), (threads, segment)


def test_a_failing_estimate_is_repaired_where_it_differs():
    """From no warm-up a walk's estimates differ at every segment and meet
    later inside it: repairs compute some bars again, not every segment
    whole; a zigzag's settle into orbits of their own and never meet, so
    every segment after the first is computed again whole, whatever the
    warm-up; the default warm-up's meet on a walk before the ring."""
    high, low = series("random_walk")
    *_, again = segmented(high, low, 14, 4, 2_000, 0)
    assert 0 < again < BARS // 2
    high, low = series("zigzag")
    for warmup in (0, -1):
        assert segmented(high, low, 14, 4, 2_000, warmup)[2] == BARS - 2_000
    high, low = series("random_walk")
    assert segmented(high, low, 14, 4, 2_000, -1)[2] == 0


@pytest.mark.parametrize("length", [-(2**31), -1, 0, 1, 2, 9, 10, 11, 2**31 - 1])
@pytest.mark.parametrize("bars", [0, 1, 2, 10])
def test_short_histories_and_the_edges(module, length, bars):
    """Segments of one bar from no warm-up over the shortest histories; the
    ordinary call's edges (no taps, no output bar) are not cut at all."""
    high, low = series("random_walk", 64)
    high, low = high[:bars].copy(), low[:bars].copy()
    values, written, again = segmented(high, low, length, 4, 1, 0)
    assert same_bits(values[0], expected(module, high, low, length))
    if length < 1 or length >= bars:
        assert again == 0
    assert np.array_equal(np.flatnonzero(written[0]),
                          np.arange(qtv.lookback(length), bars) if bars >= 2 and length < bars else [])


def test_several_histories_and_lengths_with_rows(module):
    """Histories of other sizes laid end to end, a grid of lengths, and a
    frame's rows taken through a permutation: each history's segments
    read its own rows and write their own places."""
    kinds = ("random_walk", "flat_stretch", "with_infinity", "zigzag")
    sizes = (BARS, 3_001, 0, 7_777)
    parts = [series(kind)[0][:size] for kind, size in zip(kinds, sizes)], \
            [series(kind)[1][:size] for kind, size in zip(kinds, sizes)]
    high, low = np.concatenate(parts[0]), np.concatenate(parts[1])
    offsets = np.concatenate([[0], np.cumsum(sizes)]).astype(np.int64)
    lengths = np.array([14, 1, 600], dtype=np.int32)
    wants = [np.concatenate([expected(module, h, l, int(length)) for h, l in zip(*parts)]) for length in lengths]
    order = np.random.default_rng(7).permutation(high.shape[0]).astype(np.int64)
    scattered_high, scattered_low = np.empty_like(high), np.empty_like(low)
    scattered_high[order], scattered_low[order] = high, low
    for threads in (1, 5):
        values, _, again = segmented(high, low, 0, threads, 1_000, 0, offsets, lengths)
        assert again > 0
        for g, want in enumerate(wants):
            assert same_bits(values[g], want), (threads, lengths[g])
        values, _, _ = segmented(scattered_high, scattered_low, 0, threads, 1_000, 0, offsets, lengths, order)
        for g, want in enumerate(wants):
            assert same_bits(values[g][order], want), (threads, lengths[g], "rows")


def walk(bars: int) -> tuple:
    rng = np.random.default_rng(3)
    mid = 100 + (rng.standard_normal(bars) * 0.3).cumsum()
    half = 0.5 + rng.random(bars)
    return (mid + half).astype(np.float32), (mid - half).astype(np.float32)


LONG = 2 * _many.ONE_THREAD_BELOW + 12_345  # long enough for two segments by default


@pytest.mark.parametrize("length", [14, 500])
def test_qtv_qtv_takes_threads_for_one_history(module, length):
    """qtv.qtv on one history long enough to pay for threads: every count,
    the default, out= (float32 written where a value is, the rest kept;
    float64 widened), out= over the prices themselves (one call, bar by
    bar), pandas and Polars Series."""
    high, low = walk(LONG)
    want = expected(module, high, low, length)
    for threads in (None, 1, 2, 3, 4):
        assert same_bits(qtv.qtv(high, low, length, threads=threads), want), threads
        out = np.full(LONG, 7.0, dtype=np.float32)
        qtv.qtv(high, low, length, out=out, threads=threads)
        assert same_bits(out, np.where(np.isnan(want), np.float32(7.0), want)), threads
        wide = np.full(LONG, 7.0)
        qtv.qtv(high, low, length, out=wide, threads=threads)
        assert np.array_equal(wide, np.where(np.isnan(want), 7.0, want.astype(np.float64)))
        in_place = high.copy()
        qtv.qtv(in_place, low, length, out=in_place, threads=threads)
        over_high = high.copy()
        assert same_bits(in_place, module(over_high, low, length, over_high))
    pandas = pytest.importorskip("pandas")
    polars = pytest.importorskip("polars")
    assert same_bits(qtv.qtv(pandas.Series(high), pandas.Series(low), length, threads=4).to_numpy(), want)
    result = qtv.qtv(polars.Series(high), polars.Series(low), length, threads=4)
    assert result.null_count() == qtv.lookback(length)
    assert same_bits(result.fill_null(float("nan")).to_numpy(), want)


@pytest.fixture
def rounding_upward():
    """The calling thread (and the threads it starts, which inherit it)
    rounding upward, as a host may leave it: the estimates, the search
    for where they meet and the repairs must take the computation's own
    environment, whatever the host's."""
    import ctypes
    import ctypes.util
    import platform

    upward = {"x86_64": 0x800, "aarch64": 0x400000}.get(platform.machine())
    name = ctypes.util.find_library("m")
    if upward is None or name is None:
        pytest.skip("no known FE_UPWARD here")
    libm = ctypes.CDLL(name)
    before = libm.fegetround()
    assert libm.fesetround(upward) == 0
    try:
        yield
    finally:
        libm.fesetround(before)


def test_the_hosts_rounding_is_not_the_segments(module, rounding_upward):
    """Where estimates and the exact values stand apart for long (a flat
    stretch at length 2, a zigzag at 14), steps rounded upward would meet
    where the computation's do not."""
    for kind, length in (("flat_stretch", 2), ("zigzag", 14), ("random_walk", 14)):
        high, low = series(kind)
        want = expected(module, high, low, length)
        for threads in (1, 4):
            for segment, warmup in ((2_000, 0), (1_000, 3)):
                values, _, again = segmented(high, low, length, threads, segment, warmup)
                assert again > 0 and same_bits(values[0], want), (kind, threads, segment, warmup)


# A process whose address space ends just past what it holds once the
# prices and out are made: a part's scratch block (its length's weights
# and rows) cannot be had, nor a thread's stack.
_NO_MEMORY_LEFT = """
import resource, sys
import numpy as np
from qtv import _core
bars, length, threads, segment = (int(a) for a in sys.argv[1:])
mid = 100 + (np.random.default_rng(3).standard_normal(bars) * 0.3).cumsum()
high, low = (mid + 1).astype(np.float32), (mid - 1).astype(np.float32)
out = np.full((1, bars), 7.0, dtype=np.float32)
arguments = (high, low, np.array([0, bars], dtype=np.int64), np.array([length], dtype=np.int32), out, None,
             threads, None, True, segment, -1)
pages = int(open("/proc/self/statm").read().split()[0])
resource.setrlimit(resource.RLIMIT_AS, (pages * resource.getpagesize() + (1 << 20),
                                        resource.getrlimit(resource.RLIMIT_AS)[1]))
try:
    if threads == 0:
        _core.compute(high, low, length, out[0])
    else:
        _core.compute_many(*arguments)
except MemoryError:
    print("MemoryError")
else:
    print("returned")
"""


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="the address-space limit of Linux")
@pytest.mark.parametrize("threads,segment", [(0, 0), (1, 0), (4, 100_000)])
def test_memory_that_cannot_be_had_is_memory_error(threads, segment):
    """One call into out= (threads 0 here), one on the pool, and segments
    on a pool that cannot start its threads (the calling one takes every
    segment): where a part's scratch block cannot
    be had, the call raises MemoryError instead of returning with outputs
    and end rings never written, which the repairs would take for
    exact."""
    done = subprocess.run([sys.executable, "-c", _NO_MEMORY_LEFT, "400000", "100000", str(threads), str(segment)],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["MemoryError"]


# A table in C order shares its rows among the threads the same way: each
# segment of rows from estimated start rings of all its columns, checked
# column by column and repaired where a ring differs.  The columns are the
# kinds above side by side (cancelling, periodic and flat series, NaN and
# infinite bursts, octave leaps), 38 of them: nine whole groups of four
# lanes and two columns copied by themselves.
TABLE_KINDS = ("random_walk", "zigzag", "tiled", "flat_stretch", "with_nan", "with_infinity", "octaves", "wild",
               "constant")
TABLE_BARS = 6_000


@functools.lru_cache(maxsize=None)
def kinds_table() -> tuple:
    highs, lows = zip(*(series(kind, TABLE_BARS) for kind in TABLE_KINDS))
    with np.errstate(over="ignore", invalid="ignore"):  # the wild series' huge prices
        columns = [np.column_stack(highs), np.column_stack(highs[::-1]) * np.float32(1.5)]
        low_columns = [np.column_stack(lows), np.column_stack(lows[::-1]) * np.float32(1.5)]
    high, low = np.hstack(columns * 3), np.hstack(low_columns * 3)
    return np.ascontiguousarray(high[:, :38]), np.ascontiguousarray(low[:, :38])


def table_segmented(high, low, lengths, threads, segment, warmup):
    """compute_wide with the knobs: (values, written, bars repaired)."""
    lengths = np.asarray(lengths, dtype=np.int32)
    out = np.empty((high.shape[0], lengths.shape[0] * high.shape[1]), dtype=np.float32, order="F")
    written = np.empty(out.shape, dtype=np.uint8, order="F")
    again = _core.compute_wide(high, low, lengths, out, written, True, threads, segment, warmup)
    return out, written.view(bool), again


def table_expected(module, high, low, lengths):
    return np.column_stack([expected(module, high[:, k].astype(np.float32), low[:, k].astype(np.float32), length)
                            for length in lengths for k in range(high.shape[1])])


# (lengths, segment bars, warm-up bars per tap): as for one history, and a
# segment shorter than the length, a segment of one bar, a length one
# short of the table.
TABLE_CASES = [(lengths, segment, warmup) for lengths in ([1, 14], [2, 100], [2_500])
               for segment, warmup in ((2_000, 0), (1_999, 20), (3_000, -1))]
TABLE_CASES += [([500], 7, 0), ([40], 1, 0), ([TABLE_BARS - 1], 1_000, 0), ([3, 14], 2_999, 0)]


@pytest.mark.parametrize("lengths,segment,warmup", TABLE_CASES, ids=lambda v: str(v))
def test_table_segments_give_the_modules_bits(module, lengths, segment, warmup):
    high, low = kinds_table()
    want = table_expected(module, high, low, lengths)
    for threads in (1, 3, 8):
        values, written, _ = table_segmented(high, low, lengths, threads, segment, warmup)
        assert same_bits(values, want), (threads, np.argwhere(values.view(np.uint32) != want.view(np.uint32))[:5])
        first = np.array([qtv.lookback(length) for length in lengths for _ in range(high.shape[1])])
        assert np.array_equal(written, ~np.isnan(want) | (np.arange(TABLE_BARS)[:, None] >= first))


def test_table_segments_of_doubles_and_reversed_rows(module):
    """float64 prices rounded as they are read, and rows read backwards
    (a negative stride), each segment from its own estimate."""
    high, low = kinds_table()
    high64 = high.astype(np.float64) + np.float64(2.0**-30)  # halfway values and beyond round to these floats
    low64 = low.astype(np.float64)
    want = table_expected(module, high64, low64, [14, 300])
    values, _, again = table_segmented(high64, low64, [14, 300], 4, 1_500, 0)
    assert again > 0
    assert same_bits(values, want)
    want = table_expected(module, high[::-1], low[::-1], [14])
    assert same_bits(table_segmented(high[::-1], low[::-1], [14], 4, 1_500, 0)[0], want)


def test_table_repairs_only_where_estimates_differ():
    """No warm-up: every column's estimate differs and is repaired, the
    walks' only up to where they meet, the zigzag's (which never meet)
    whole; the default warm-up meets on the walks before the ring."""
    high, low = kinds_table()
    walks, zigzags = high[:, :1].copy(), high[:, 1:2].copy()
    walk_lows, zigzag_lows = low[:, :1].copy(), low[:, 1:2].copy()
    for columns in (4, 8):
        tile = lambda a: np.ascontiguousarray(np.tile(a, columns))
        *_, again = table_segmented(tile(walks), tile(walk_lows), [14], 3, 2_000, 0)
        assert 0 < again < columns * TABLE_BARS // 2
        assert table_segmented(tile(walks), tile(walk_lows), [14], 3, 2_000, -1)[2] == 0
        assert table_segmented(tile(zigzags), tile(zigzag_lows), [14], 3, 2_000, -1)[2] == columns * (TABLE_BARS - 2_000)
