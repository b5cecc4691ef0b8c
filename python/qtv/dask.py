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

from . import _frame, _many
from . import pandas as _pandas
from ._prices import dtype_of as _dtype_of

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


def _summary(part: pandas.DataFrame, keys: List[Hashable], order: Hashable, instruments: bool) -> tuple:
    """A partition's rows, where its first missing order value stands, and
    (where asked) the instruments in it (its key columns)."""
    first_missing = _frame.first_missing(*_pandas.as_numpy(part[order], ranked=True))
    found = None
    if instruments:
        unique = part[keys].drop_duplicates()
        found = {tuple(_canonical(v) for v in row) for row in unique.itertuples(index=False, name=None)}
    return len(part), first_missing, found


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
    order value and whether any instrument lies in two partitions.  Where
    each instrument's rows already lie in one partition (the index is the
    instrument with known divisions, or the first pass finds none in two)
    no row moves: small partitions are only joined into partitions of
    about a million rows.  Otherwise the rows are shuffled by instrument
    into ``npartitions`` partitions (by default about a million rows each,
    and at least one per thread of the cluster), each row with its place in
    the whole frame, so that the last ties go as on one machine.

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
        The partitions of a shuffle, at least 1.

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
    names = _many.result_names(column, lengths, single)
    dtype = _dtype_of(dtype)
    meta = frame._meta
    for name in names:
        if name in meta.columns:
            raise ValueError(f"frame has a column {name!r} already")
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
    summaries = dask.compute(*[dask.delayed(_summary)(part, keys, order, not known) for part in projected.to_delayed()])
    starts = [0]
    for count, first_missing, _ in summaries:
        if first_missing is not None:
            raise ValueError(f"order {order!r} has a missing value at row {starts[-1] + first_missing}")
        starts.append(starts[-1] + count)
    if known:
        # Each index value lies in one partition.
        return frame.map_partitions(_pandas.with_columns, **run, meta=result_meta)

    seen: set = set()
    disjoint = True
    for _, _, instruments in summaries:
        if seen & instruments:
            disjoint = False
            break
        seen |= instruments
    wanted = npartitions or max(1, min(max(math.ceil(starts[-1] / _ROWS_PER_PARTITION), _cluster_threads()),
                                       len(seen) or 1))
    if disjoint:
        # Neighbours joined, never split: instruments stay whole, rows in
        # their order.
        if wanted < frame.npartitions:
            frame = frame.repartition(npartitions=wanted)
        return frame.map_partitions(_pandas.with_columns, **run, meta=result_meta)
    placed = frame.map_partitions(_with_places, starts, keys,
                                  meta=meta.assign(**{_PARTITION: np.uint64(), _ROW: np.int64()}))
    shuffled = placed.shuffle(on=_PARTITION, npartitions=wanted)
    return shuffled.map_partitions(_shuffled_part, **run, meta=result_meta)
