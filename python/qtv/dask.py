"""QTV over a Dask DataFrame of many instruments: each partition computed
by one native call over its instruments (qtv.pandas.qtv), in parallel over
the partitions, on whatever scheduler runs the graph (a distributed cluster
included).  An instrument whose rows lie in several partitions, one after
another in bar order, is computed where its rows lie, each partition from a
start estimated from the rows before it and checked to the bit (see
"Histories across partitions" below); rows move between partitions only
where an instrument's rows interleave across partitions."""

from __future__ import annotations

import math
from dataclasses import dataclass, field
from typing import Any, Dict, Hashable, List, Optional, Sequence, Tuple, Union

import dask
import dask.dataframe
import numpy as np
import pandas

from . import _core, _frame, _many
from . import pandas as _pandas
from ._prices import dtype_of as _dtype_of
from ._prices import prices as _prices

__all__ = ["qtv"]

# Rows a partition of the result should hold about: each then takes some
# tens of milliseconds, against a few of a task's own.
_ROWS_PER_PARTITION = 1_000_000


# The helper columns a shuffle carries: the partition key (a hash of the
# instrument, equal where pandas' groupby puts rows together) and each row's
# place in the whole frame (its last tie-break).
_PARTITION = "__qtv_partition"
_ROW = "__qtv_row"


def _canonical(value: Any) -> Any:
    """A key value as one instrument's value on every partition: every
    missing value one, -0.0 as 0.0 (a NaN is not equal to itself, so that
    sets of keys would keep one per partition)."""
    if pandas.isna(value):
        return None
    return value + 0.0 if isinstance(value, float) else value


def _keys_at(part: pandas.DataFrame, keys: List[Hashable], rows: np.ndarray) -> List[tuple]:
    """The instruments of the given rows, as tuples of their keys equal on
    every partition (_canonical)."""
    columns = []
    for name in keys:
        values = _pandas.column_of(part, name, "by")
        taken = values.take(rows) if isinstance(values, pandas.Index) else values.iloc[rows]
        columns.append([_canonical(v) for v in taken.tolist()])
    return list(zip(*columns)) if columns else [()] * len(rows)


# An instrument's rows in one partition: how many, and its least and
# greatest order keys (None where the order's keys are not comparable
# between partitions).
Rows = Tuple[int, Optional[int], Optional[int]]


def _summary(part: pandas.DataFrame, keys: List[Hashable], order: Hashable, instruments: bool,
             comparable: bool) -> tuple:
    """A partition's rows, where its first missing order value stands, and
    (where asked) its instruments, each with its Rows; None in their place
    where two instruments would have one tuple of keys."""
    order_keys, first_missing = _frame.order_keys_and_missing(
        *_pandas.as_numpy(_pandas.column_of(part, order, "order"), ranked=True))
    found = None
    if instruments and len(part):
        # One thread: the tasks of the graph share the workers' cores.
        codes, groups = _pandas.instruments_of(part, keys, threads=1)
        rows = len(part)
        first = np.full(groups, rows, dtype=np.int64)
        np.minimum.at(first, codes, np.arange(rows, dtype=np.int64))
        counts = np.bincount(codes, minlength=groups).tolist()
        least = greatest = [None] * groups
        if comparable and first_missing is None:
            low = np.full(groups, np.iinfo(np.int64).max, dtype=np.int64)
            high = np.full(groups, np.iinfo(np.int64).min, dtype=np.int64)
            np.minimum.at(low, codes, order_keys)
            np.maximum.at(high, codes, order_keys)
            least, greatest = low.tolist(), high.tolist()
        names = _keys_at(part, keys, first)
        found = dict(zip(names, zip(counts, least, greatest)))
        if len(found) != groups:
            found = None
    elif instruments:
        found = {}
    return len(part), first_missing, found


def _comparable(dtype: Any) -> bool:
    """Whether an order column's keys (as_numpy's, ranked) compare between
    partitions: numbers, booleans and times by value do; codes that a
    partition gives its own strings or categories do not."""
    if isinstance(dtype, pandas.CategoricalDtype):
        return False
    if isinstance(dtype, (pandas.DatetimeTZDtype, np.dtype)):
        return getattr(dtype, "kind", "M") in "iufbmM"
    if isinstance(dtype, pandas.ArrowDtype):
        import pyarrow

        kind, types = dtype.pyarrow_dtype, pyarrow.types
        return types.is_integer(kind) or types.is_floating(kind) or types.is_boolean(kind) or types.is_temporal(kind)
    return pandas.api.types.is_extension_array_dtype(dtype) and getattr(dtype, "kind", "O") in "iufb" and \
        hasattr(dtype, "numpy_dtype")


def _partition_key(part: pandas.DataFrame, keys: List[Hashable]) -> pandas.Series:
    """A hash of each row's instrument that is equal wherever pandas'
    groupby(dropna=False) puts the rows together: floats by value (-0.0 as
    0.0, every NaN one), every missing object one."""
    columns = {}
    for k, key in enumerate(keys):
        values = _pandas.column_of(part, key, "by")
        values = pandas.Series(values, index=None) if isinstance(values, pandas.Index) else values.reset_index(drop=True)
        if pandas.api.types.is_float_dtype(values.dtype):
            numbers = values.to_numpy(dtype=np.float64, na_value=np.nan)
            values = pandas.Series(np.where(np.isnan(numbers), np.nan, numbers + 0.0))
        elif values.dtype == object:
            values = values.where(values.notna(), None)
        columns[k] = values
    hashed = pandas.util.hash_pandas_object(pandas.DataFrame(columns), index=False).to_numpy()
    return pandas.Series(hashed, index=part.index, name=_PARTITION)


def _with_places(part: pandas.DataFrame, starts: List[int], keys: List[Hashable],
                 partition_info: Optional[dict] = None) -> pandas.DataFrame:
    start = starts[partition_info["number"]] if partition_info else 0
    return part.assign(**{_PARTITION: _partition_key(part, keys),
                          _ROW: np.arange(start, start + len(part), dtype=np.int64)})


def _shuffled_part(part: pandas.DataFrame, **run: Any) -> pandas.DataFrame:
    return _pandas.with_columns(part.drop(columns=[_PARTITION]), rows=_ROW, **run)


def _cluster_threads() -> int:
    """The threads the graph will run on: a distributed client's, else this
    machine's."""
    try:
        from distributed import default_client

        return max(1, sum(default_client().nthreads().values()))
    except (ImportError, ValueError):
        return _many.cpu_count()


# -- Histories across partitions ---------------------------------------------
#
# An instrument whose rows lie in partitions q1, q2, ... (taken in the order
# of their order values) such that every order value in q_j is below every
# one in q_j+1 has one history H, the concatenation of its rows of each
# partition in bar order: within a partition pandas' order (the order
# value, then the index, then the row) is what the partition's own sort
# gives, and between partitions the order values alone decide.  (Where an
# order value of the instrument lies in two partitions, the index would
# decide between rows of two partitions; that, ranges of order values that
# overlap, and orders whose keys are codes of one partition (strings,
# categoricals) go to the shuffle.)
#
# Let partition p hold H's bars a .. b - 1.  The indicator at bar i is a
# function of smoothed[i - length + 1 .. i]; smoothed[i] one of
# smoothed[i - 1] and the prices of bars i - 1 and i.  So the part
# H[a - length .. b - 1] started from the exact smoothed values of its first
# length bars (the end ring of the partition before) gives p's outputs
# exactly (_core.compute_part), and its own end ring.
#
# The exact ring is known only once the partitions before are computed,
# which would make them a sequence.  So each partition estimates it: the
# part over H's last W + length bars before a, started from 0.0, follows a
# trajectory of the same rounded recurrence, whose distance from the exact
# one shrinks by the factor 1 - 1/length a bar; after W = 48 lengths (e^-48,
# below 2^-69 of the start's size; the warm-up of a history's segments over
# threads) the two are as a rule the same bits, and
# from then on they stay the same (the same state and prices, the same
# deterministic operations).  As a rule, not always: exactly periodic
# prices can keep two trajectories in orbits ulps apart, and flat prices (no
# movement) keep their ratio.  So nothing rests on the estimate: a check,
# sequential over H's partitions but cheap (length doubles compared, per
# partition and length), compares the estimated ring with the exact one,
# the end ring of the partition before as that partition finally gave it.
# The same bits: p's part ran from the exact state, so its outputs and its
# end ring are exact.  Otherwise the part is computed again from the exact
# ring (the repair), which gives its exact outputs and the end ring of the
# next check.  By induction over H's partitions every partition's outputs
# are exact: the first starts from H's own start, each later one either
# matched the exact ring or was computed from it.
#
# Where H has no more than W + length bars before a, p's part is
# H[0 .. b - 1] from H's own start: exact, without an estimate.  The bars
# before a may lie in several partitions (some may hold fewer than
# W + length of H's rows): the overlap takes them from as many as it needs.

# The warm-up of a start's estimate, in lengths (W above).
_WARM_UP_LENGTHS = _core.WARM_UP_PER_TAP

# Histories across partitions are computed where they lie while the bars
# computed twice (the overlaps) stay below this share of the frame's rows,
# or this many: beyond, as where every instrument lies in every partition in
# short runs, the shuffle moves less than the overlaps compute.
_OVERLAP_SHARE = 0.25
_OVERLAP_BARS = 1 << 20

# Every frame whose instruments span partitions shuffled, as before the
# overlaps (the benchmarks compare the two ways).
_SHUFFLE = False


class _Span:
    """An instrument's rows in one partition, where it lies in others too:
    its rows in the partitions before (before), the overlap (partition,
    rows from its end; oldest first), whether the start is estimated (else
    the overlap is H's whole beginning), the partition whose end ring
    checks the estimate, and whether a partition after checks against this
    one's end ring."""

    __slots__ = ("before", "sources", "estimated", "ring_from", "after")

    def __init__(self, before: int, sources: List[Tuple[int, int]], ring_from: Optional[int]) -> None:
        self.before = before
        self.sources = sources
        self.estimated = ring_from is not None
        self.ring_from = ring_from
        self.after = False


class _Plan:
    """What one partition does for the instruments that span partitions:
    its spans, the rows of each instrument that partitions after take from
    its end (tails), and the partitions whose tails and end rings it
    reads (overlaps, rings; the order of its tasks' arguments)."""

    __slots__ = ("spans", "tails", "overlaps", "rings")

    def __init__(self) -> None:
        self.spans: Dict[tuple, _Span] = {}
        self.tails: Dict[tuple, int] = {}
        self.overlaps: List[int] = []
        self.rings: List[int] = []


def _plan(summaries: list, lengths: np.ndarray, rows: int) -> Optional[Tuple[List[_Plan], List[int]]]:
    """Each partition's _Plan and an order of the partitions in which every
    check follows the checks it reads; None where the shuffle must do it."""
    partitions = len(summaries)
    where: Dict[tuple, list] = {}
    for p, (_, _, found) in enumerate(summaries):
        for key, (count, least, greatest) in found.items():
            where.setdefault(key, []).append((least, p, count, greatest))
    longest = max([int(l) for l in lengths.tolist() if l >= 1], default=1)
    overlap = longest * _WARM_UP_LENGTHS + longest
    plans = [_Plan() for _ in range(partitions)]
    extra = 0
    for key, entries in where.items():
        if len(entries) < 2:
            continue
        if entries[0][0] is None:
            return None
        entries.sort()
        if any(not before[3] < after[0] for before, after in zip(entries, entries[1:])):
            return None
        before = 0
        for j, (_, p, count, _) in enumerate(entries):
            wanted = min(before, overlap)
            sources: List[Tuple[int, int]] = []
            i = j - 1
            while sum(take for _, take in sources) < wanted:
                q, available = entries[i][1], entries[i][2]
                take = min(available, wanted - sum(take for _, take in sources))
                sources.append((q, take))
                plans[q].tails[key] = max(plans[q].tails.get(key, 0), take)
                i -= 1
            ring_from = entries[j - 1][1] if before > overlap else None
            if ring_from is not None:
                plans[ring_from].spans[key].after = True
            plans[p].spans[key] = _Span(before, sources[::-1], ring_from)
            extra += wanted + (longest if ring_from is not None else 0)
            before += count
    if extra > max(_OVERLAP_SHARE * rows, _OVERLAP_BARS):
        return None
    for plan in plans:
        plan.overlaps = sorted({q for span in plan.spans.values() for q, _ in span.sources})
        plan.rings = sorted({span.ring_from for span in plan.spans.values() if span.estimated})
    # The checks in an order that follows the rings (Kahn's): partitions
    # taken in different orders by two instruments may make a cycle.
    waiting = [len(plan.rings) for plan in plans]
    readers: List[List[int]] = [[] for _ in range(partitions)]
    for p, plan in enumerate(plans):
        for q in plan.rings:
            readers[q].append(p)
    ready = [p for p in range(partitions) if not waiting[p]]
    order = []
    while ready:
        p = ready.pop()
        order.append(p)
        for reader in readers[p]:
            waiting[reader] -= 1
            if not waiting[reader]:
                ready.append(reader)
    return (plans, order) if len(order) == partitions else None


def _histories_of(part: pandas.DataFrame, keys: List[Hashable], by: Any, order: Hashable) -> tuple:
    """The partition with its histories (permutation, offsets, as
    rows_in_order gives them) and the instrument of each: found once for
    the partition's tails and its values."""
    permutation, offsets = _pandas.rows_in_order(part, by, order, threads=1)
    firsts = offsets[:-1] if permutation is None else permutation[offsets[:-1]]
    return part, permutation, offsets, _keys_at(part, keys, firsts)


def _rows_of(permutation: Optional[np.ndarray], offsets: np.ndarray, h: int) -> Union[slice, np.ndarray]:
    first, end = int(offsets[h]), int(offsets[h + 1])
    return slice(first, end) if permutation is None else permutation[first:end]


def _tail(histories: tuple, plan: _Plan, high: Hashable, low: Hashable) -> Dict[tuple, Tuple[np.ndarray, np.ndarray]]:
    """The prices of the last rows of each instrument that partitions after
    take from this one (histories: _histories_of's), in bar order."""
    part, permutation, offsets, names = histories
    tails = {}
    for h, key in enumerate(names):
        take = plan.tails.get(key)
        if take:
            first, end = offsets[h], offsets[h + 1]
            rows = np.arange(max(first, end - take), end) if permutation is None else \
                permutation[max(first, end - take):end]
            tails[key] = (_prices(part[high].iloc[rows], "high"), _prices(part[low].iloc[rows], "low"))
    return tails


class _Part:
    """An instrument's part in one partition: its rows there, the part's
    prices (the overlap, then those rows), the overlap's bars, and per
    length the estimated start (None where not estimated) and end ring."""

    __slots__ = ("rows", "high", "low", "overlap", "estimates", "ends")

    def __init__(self, rows: Union[slice, np.ndarray], high: np.ndarray, low: np.ndarray, overlap: int) -> None:
        self.rows, self.high, self.low, self.overlap = rows, high, low, overlap
        self.estimates: List[Optional[np.ndarray]] = []
        self.ends: List[Optional[np.ndarray]] = []


def _run_part(piece: _Part, length: int, before: int, start: Optional[np.ndarray]) -> tuple:
    """The outputs of the part's own rows and its end ring (None where it
    has fewer than length bars), from start (the ring of the overlap's last
    length bars) or, where None, from H's own start (the overlap is H's
    whole beginning)."""
    own = piece.high.shape[0] - piece.overlap
    if length < 1:
        # The weights are none: every bar after H's first is 0.0.
        values = np.zeros(own, dtype=np.float32)
        values[:1 if before == 0 else 0] = np.nan
        return values, None
    first = 0 if start is None else piece.overlap - length
    high, low = piece.high[first:], piece.low[first:]
    if high.shape[0] < length:
        return np.full(own, np.nan, dtype=np.float32), None
    out = np.full(high.shape[0], np.nan, dtype=np.float32)
    end = _core.compute_part(high, low, length, start, out)
    return out[high.shape[0] - own:], end


def _stage(histories: tuple, tails: list, plan: _Plan, high: Hashable, low: Hashable, lengths: List[int]) -> tuple:
    """A partition's values (float32, a row a length; histories:
    _histories_of's): its own instruments in one native call, those that
    span partitions each from its overlap, from an estimated start where
    the overlap is not H's beginning; with their _Parts for the check."""
    part, permutation, offsets, names = histories
    high_values, low_values = _prices(part[high], "high"), _prices(part[low], "low")
    values = np.empty((len(lengths), len(part)), dtype=np.float32)
    own = np.array([key not in plan.spans for key in names], dtype=bool)
    if own.any():
        # The partition's own histories gathered end to end, computed, put
        # back.
        sizes = np.diff(offsets)
        rows = (np.arange(len(part)) if permutation is None else permutation)[np.repeat(own, sizes)]
        own_offsets = np.zeros(int(own.sum()) + 1, dtype=np.int64)
        np.cumsum(sizes[own], out=own_offsets[1:])
        computed, _ = _many.compute(high_values[rows], low_values[rows], own_offsets,
                                    np.array(lengths, dtype=np.int32), 1)
        values[:, rows] = computed
    overlaps = dict(zip(plan.overlaps, tails))
    parts = {}
    for h, key in enumerate(names):
        span = plan.spans.get(key)
        if span is None:
            continue
        rows = _rows_of(permutation, offsets, h)
        before_high = [overlaps[q][key][0][-take:] for q, take in span.sources]
        before_low = [overlaps[q][key][1][-take:] for q, take in span.sources]
        piece = _Part(rows, np.concatenate(before_high + [high_values[rows]]),
                      np.concatenate(before_low + [low_values[rows]]), sum(take for _, take in span.sources))
        for g, length in enumerate(lengths):
            estimate = None
            if span.estimated and length >= 1:
                scratch = np.empty(piece.overlap, dtype=np.float32)
                estimate = _core.compute_part(piece.high[:piece.overlap], piece.low[:piece.overlap], length, None,
                                              scratch)
            values[g, rows], end = _run_part(piece, length, span.before, estimate)
            piece.estimates.append(estimate)
            piece.ends.append(end)
        parts[key] = piece
    return part, values, parts


def _same_bits(a: np.ndarray, b: np.ndarray) -> bool:
    return a.shape == b.shape and bool(np.array_equal(a.view(np.int64), b.view(np.int64)))


def _check(stage: tuple, rings: list, plan: _Plan, lengths: List[int], names: List[Hashable],
           dtype: np.dtype) -> tuple:
    """The partition's estimated starts against the exact end rings of the
    partitions before (rings, one a partition of plan.rings), each part
    that misses computed again from the exact ring; the end rings that
    partitions after check against, and the partition with its values."""
    part, values, parts = stage
    exact = dict(zip(plan.rings, rings))
    ends_after = {}
    copied = False
    for key, piece in parts.items():
        span = plan.spans[key]
        ends = list(piece.ends)
        if span.estimated:
            starts = exact[span.ring_from][key]
            for g, length in enumerate(lengths):
                if length < 1 or _same_bits(piece.estimates[g], starts[g]):
                    continue
                if not copied:
                    values, copied = values.copy(), True
                values[g, piece.rows], ends[g] = _run_part(piece, length, span.before, starts[g])
        if span.after:
            ends_after[key] = ends
    if values.dtype != dtype:
        values = values.astype(dtype)
    return ends_after, _pandas.with_values(part, names, values)


def _in_place(frame: dask.dataframe.DataFrame, plans: List[_Plan], order_of_checks: List[int], keys: List[Hashable],
              lengths: List[int], names: List[Hashable], result_meta: pandas.DataFrame,
              run: dict) -> dask.dataframe.DataFrame:
    """The graph of histories across partitions: per partition the tails it
    gives, its values from the overlaps, its check after those it reads."""
    parts = frame.to_delayed()
    histories = {q: dask.delayed(_histories_of)(parts[q], keys, run["by"], run["order"])
                 for q, plan in enumerate(plans) if plan.tails or plan.spans}
    prices = dict(high=run["high"], low=run["low"])
    tails = {q: dask.delayed(_tail)(histories[q], plan, **prices) for q, plan in enumerate(plans) if plan.tails}
    checks: Dict[int, Any] = {}
    for p in order_of_checks:
        plan = plans[p]
        if not plan.spans:
            continue
        stage = dask.delayed(_stage)(histories[p], [tails[q] for q in plan.overlaps], plan, lengths=lengths,
                                     **prices)
        checks[p] = dask.delayed(_check, nout=2)(stage, [checks[q][0] for q in plan.rings], plan, lengths, names,
                                                 run["dtype"])
    results = [checks[p][1] if p in checks else dask.delayed(_pandas.with_columns)(part, **run)
               for p, part in enumerate(parts)]
    return dask.dataframe.from_delayed(results, meta=result_meta,
                                       divisions=frame.divisions if frame.known_divisions else None,
                                       verify_meta=False)


def qtv(
    frame: dask.dataframe.DataFrame,
    by: Union[Hashable, Sequence[Hashable]],
    order: Hashable,
    high: Hashable = "high",
    low: Hashable = "low",
    length: Any = 14,
    *,
    column: Hashable = "qtv",
    npartitions: Optional[int] = None,
    dtype: Any = None,
) -> dask.dataframe.DataFrame:
    """frame with one more column, the indicator of each instrument (float32).

    Bit for bit what ``qtv.pandas.qtv`` gives on the computed frame, in
    every layout (missing keys across partitions included), each partition
    one native call, in parallel on whatever scheduler runs the graph.

    Column names and the order column are checked here, when the graph is
    built: a first pass over the by and order columns finds a missing
    order value and, for each instrument, the partitions it lies in and
    the range of its order values in each.  Where each instrument's rows
    already lie in one partition (the index is the instrument with known
    divisions, or the first pass finds none in two) no row moves: small
    partitions are only joined into partitions of about a million rows.
    Where an instrument's partitions follow one another in bar order (each
    one's order values all below the next one's, as in files or row groups
    of a sorted dataset), no row moves either: each partition computes its
    own rows from a start estimated from the instrument's last rows in the
    partitions before, checked to the bit against the exact start and
    computed again from it where they differ, so one long history is
    computed on as many workers as it has partitions.  Otherwise (rows of
    an instrument interleaved across partitions, an order value of one
    instrument in two partitions, an order of strings, categories or other
    objects, two instruments that cross the same partitions in opposite
    orders, or overlaps that would compute more than a quarter of the rows,
    and more than a million, twice) the rows are shuffled by instrument into
    ``npartitions`` partitions (by default about a million rows each, and
    at least one per thread of the cluster), each row with its place in the
    whole frame, so that the last ties go as on one machine.

    Parameters
    ----------
    frame : dask.dataframe.DataFrame
        The bars.
    by : label or list of labels
        The column(s) or the index naming the instrument, as for
        ``qtv.pandas.qtv``.
    order : label
        The column (or index) ordering each history's bars, as for
        ``qtv.pandas.qtv``.
    high, low, length, column, dtype
        As for ``qtv.pandas.qtv``.
    npartitions : int, optional
        The partitions of a shuffle, where there is one, at least 1.

    Returns
    -------
    dask.dataframe.DataFrame
        frame with the new column(s): the index kept, not the row order.

    Raises
    ------
    KeyError
        A price, by or order column that frame lacks.
    ValueError
        A missing order value (the message names its row in the whole
        frame), a result column frame has already, npartitions below 1.
    TypeError
        A dtype other than float32 or float64.

    Examples
    --------
    >>> import dask.dataframe as dd, pandas as pd, qtv
    >>> bars = pd.DataFrame({"symbol": ["A", "B"] * 4, "bar": [0, 0, 1, 1, 2, 2, 3, 3],
    ...                      "high": [10, 20, 11, 22, 12, 21, 13, 24.], "low": [9, 19, 10, 20, 11, 20, 12, 22.]})
    >>> result = qtv.dask.qtv(dd.from_pandas(bars, npartitions=2), by="symbol", order="bar", length=2)
    >>> result.compute(scheduler="sync").sort_index()["qtv"].tolist()
    [nan, nan, nan, nan, 0.625, 0.75, 0.8125, 1.125]
    """
    lengths, single = _many.lengths_of(length)
    dtype = _dtype_of(dtype)
    meta = frame._meta
    names = _pandas.new_columns(meta, column, lengths, single)
    keys = _frame.names_of(by)
    index_names = list(meta.index.names)
    for key in keys:
        if key not in meta.columns and (key is None or key not in index_names):
            raise KeyError(f"frame has no column or index level {key!r} to name the instruments")
    if order not in meta.columns and (order is None or order not in index_names):
        raise KeyError(f"frame has no column or index level {order!r} to order the bars")
    high = _pandas.find_column(meta, high)
    low = _pandas.find_column(meta, low)
    if npartitions is not None and npartitions < 1:
        raise ValueError(f"npartitions must be at least 1, not {npartitions}")

    result_meta = meta.copy()
    for name in names:
        result_meta[name] = dtype.type()
    run = dict(high=high, low=low, length=length if not single else int(lengths[0]), by=by, order=order,
               column=column, threads=1, dtype=dtype)

    by_index = keys == [meta.index.name] and keys[0] not in meta.columns
    known = by_index and frame.known_divisions
    # One pass over the keys and the order column.
    wanted_columns = list(dict.fromkeys(keys + [order]))
    projected = frame.reset_index()[wanted_columns] if any(k not in meta.columns for k in wanted_columns) \
        else frame[wanted_columns]
    comparable = _comparable(projected._meta[order].dtype)
    summaries = dask.compute(*[dask.delayed(_summary)(part, keys, order, not known, comparable)
                               for part in projected.to_delayed()])
    starts = [0]
    for count, first_missing, _ in summaries:
        if first_missing is not None:
            raise ValueError(f"order {order!r} has a missing value at row {starts[-1] + first_missing}")
        starts.append(starts[-1] + count)
    if known:
        # Each index value lies in one partition.
        return frame.map_partitions(_pandas.with_columns, **run, meta=result_meta)

    seen: Optional[set] = set()
    disjoint = True
    for _, _, instruments in summaries:
        if instruments is None:
            # Two instruments with one tuple of keys: only the shuffle's
            # hash tells them apart.
            disjoint, seen = False, None
            break
        if not seen.isdisjoint(instruments):
            disjoint = False
        seen.update(instruments)
    wanted = npartitions or max(1, min(max(math.ceil(starts[-1] / _ROWS_PER_PARTITION), _cluster_threads()),
                                       len(seen) if seen else starts[-1]))
    if disjoint:
        # Neighbours joined, never split: instruments stay whole, rows in
        # their order.
        if wanted < frame.npartitions:
            frame = frame.repartition(npartitions=wanted)
        return frame.map_partitions(_pandas.with_columns, **run, meta=result_meta)
    planned = None if _SHUFFLE or seen is None else _plan(summaries, lengths, starts[-1])
    if planned is not None:
        return _in_place(frame, *planned, keys, [int(l) for l in lengths.tolist()], names, result_meta, run)
    placed = frame.map_partitions(_with_places, starts, keys,
                                  meta=meta.assign(**{_PARTITION: np.uint64(), _ROW: np.int64()}))
    shuffled = placed.shuffle(on=_PARTITION, npartitions=wanted)
    return shuffled.map_partitions(_shuffled_part, **run, meta=result_meta)
