"""QTV over a Dask DataFrame of many instruments: each partition computed
by one native call over its instruments (qtv.pandas.qtv), in parallel over
the partitions, on whatever scheduler runs the graph (a distributed cluster
included).  Rows move between partitions only where an instrument's rows
lie in more than one."""

from __future__ import annotations

import math
from typing import Any, Hashable, List, Optional, Sequence, Union

import dask
import dask.dataframe
import numpy as np
import pandas

from . import _many
from . import pandas as _pandas

__all__ = ["qtv"]

# Rows a partition of the result should hold about: each then takes some
# tens of milliseconds, against a few of a task's own.
_ROWS_PER_PARTITION = 1_000_000


def _names(by: Union[Hashable, Sequence[Hashable]]) -> List[Hashable]:
    return list(by) if isinstance(by, (list, tuple)) else [by]


def _summary(keys: pandas.DataFrame) -> tuple:
    """A partition's rows and the instruments in it (its key columns)."""
    return len(keys), set(keys.drop_duplicates().itertuples(index=False, name=None))


def _cluster_threads() -> int:
    """The threads the graph will run on: a distributed client's, else this
    machine's."""
    try:
        from distributed import default_client

        return max(1, sum(default_client().nthreads().values()))
    except (ImportError, ValueError):
        return _many.cpu_count()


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
) -> dask.dataframe.DataFrame:
    """frame with one more column, the indicator (float32), computed per
    instrument (the by columns, or the index) in the order of the order
    column (equal values by the index), as qtv.pandas.qtv computes it on
    one machine, bit for bit.

    Column names are checked here, when the graph is built.  Where each
    instrument's rows already lie in one partition (the index is the
    instrument with known divisions, or a first pass over the by columns
    finds no instrument in two partitions) no row moves: small partitions
    are only joined into partitions of about a million rows.  Otherwise the
    rows are shuffled by instrument into npartitions partitions (by
    default about a million rows each, and at least one per thread of the
    cluster).  The result keeps the index, not the row order.
    """
    lengths, single = _many.lengths_of(length)
    names = [column] if single else [f"{column}_{l}" for l in lengths.tolist()]
    meta = frame._meta
    for name in names:
        if name in meta.columns:
            raise ValueError(f"frame has a column {name!r} already")
    keys = _names(by)
    index_names = [meta.index.name] if not isinstance(meta.index, pandas.MultiIndex) else list(meta.index.names)
    for key in keys:
        if key not in meta.columns and key not in index_names:
            raise KeyError(f"frame has no column or index level {key!r} to name the instruments")
    if order not in meta.columns and order not in index_names:
        raise KeyError(f"frame has no column or index level {order!r} to order the bars")
    high = _pandas.find_column(meta, high)
    low = _pandas.find_column(meta, low)
    if npartitions is not None and npartitions < 1:
        raise ValueError(f"npartitions must be at least 1, not {npartitions}")

    result_meta = meta.copy()
    for name in names:
        result_meta[name] = np.float32()
    run = dict(high=high, low=low, length=length if not single else int(lengths[0]), by=by, order=order,
               column=column, threads=1, meta=result_meta)

    by_index = keys == [meta.index.name] and keys[0] not in meta.columns
    if by_index and frame.known_divisions:
        # Each index value lies in one partition.
        return frame.map_partitions(_pandas.qtv, **run)

    # Where each instrument lies already: one pass over the by columns.
    projected = frame.reset_index()[keys] if any(k not in meta.columns for k in keys) else frame[keys]
    summaries = dask.compute(*[dask.delayed(_summary)(part) for part in projected.to_delayed()])
    rows = sum(count for count, _ in summaries)
    seen: set = set()
    disjoint = True
    for _, instruments in summaries:
        if seen & instruments:
            disjoint = False
            break
        seen |= instruments
    wanted = npartitions or max(1, min(max(math.ceil(rows / _ROWS_PER_PARTITION), _cluster_threads()),
                                       len(seen) or 1))
    if disjoint:
        # Neighbours joined, never split: instruments stay whole.
        if wanted < frame.npartitions:
            frame = frame.repartition(npartitions=wanted)
        return frame.map_partitions(_pandas.qtv, **run)
    shuffled = frame.shuffle(on=keys, npartitions=wanted)
    return shuffled.map_partitions(_pandas.qtv, **run)
