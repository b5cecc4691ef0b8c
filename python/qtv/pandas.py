"""QTV over pandas DataFrames: one instrument, or many (by=), each in its
own bar order (order=), in one native call over all of them."""

from __future__ import annotations

from typing import Any, Hashable, List, Optional, Sequence, Tuple, Union

import numpy as np
import pandas

from . import _many, _prices

__all__ = ["qtv"]


def find_column(frame: pandas.DataFrame, name: Hashable) -> Hashable:
    """The column called name; a price column also without regard to case
    and as <NAME> (High, <HIGH>: as yfinance, backtesting.py and MetaTrader
    exports name them), as the qtv tool finds it."""
    if name in frame.columns:
        return name
    if isinstance(name, str):
        wanted = name.strip().lower()
        for candidate in frame.columns:
            if isinstance(candidate, str) and candidate.strip().lower() in (wanted, f"<{wanted}>"):
                return candidate
    raise KeyError(f"frame has no column {name!r} (columns: {list(frame.columns)!r})")


def _keys(frame: pandas.DataFrame, by: Union[Hashable, Sequence[Hashable]]) -> Tuple[np.ndarray, int]:
    """Dense codes of the instrument of each row, in the order each first
    appears; a missing key is an instrument of its own."""
    names: List[Hashable] = list(by) if isinstance(by, (list, tuple)) else [by]
    codes = []
    for name in names:
        values = frame[name] if name in frame.columns else frame.index.get_level_values(name)
        column_codes, _ = pandas.factorize(values, use_na_sentinel=False)
        codes.append(column_codes)
    if len(codes) == 1:
        return codes[0].astype(np.int64, copy=False), int(codes[0].max(initial=-1)) + 1
    return _many.combine(codes)


def _order_values(frame: pandas.DataFrame, order: Hashable) -> np.ndarray:
    """The order column (or index level) as numpy: datetimes, with a time
    zone or not, as datetime64 (never objects)."""
    if order in frame.columns:
        values = frame[order]
    elif order in frame.index.names:
        values = frame.index.get_level_values(order)
    else:
        raise KeyError(f"frame has no column or index level {order!r}")
    dtype = values.dtype
    if isinstance(dtype, pandas.DatetimeTZDtype):
        return np.asarray(values.array.tz_convert("UTC").tz_localize(None).asi8).view("datetime64[ns]")
    if pandas.api.types.is_datetime64_any_dtype(dtype) or pandas.api.types.is_timedelta64_dtype(dtype):
        return np.asarray(values.array.asi8).view("datetime64[ns]" if dtype.kind == "M" else "timedelta64[ns]")
    if isinstance(dtype, np.dtype) and dtype.kind in "iufb":
        return values.to_numpy()
    if pandas.api.types.is_numeric_dtype(dtype) and not pandas.api.types.is_bool_dtype(dtype):
        return values.to_numpy(dtype=np.float64, na_value=np.nan)
    return np.asarray(values.to_numpy(dtype=object) if hasattr(values, "to_numpy") else values, dtype=object)


def rows_in_order(frame: pandas.DataFrame, by: Any, order: Optional[Hashable]):
    """The histories of frame's rows: a permutation of the rows (None where
    they stand in order already) and the histories' offsets in it.  Each
    instrument's rows in bar order, equal order values by the index."""
    if by is None:
        codes, groups = np.zeros(len(frame), dtype=np.int64), (1 if len(frame) else 0)
    else:
        codes, groups = _keys(frame, by)
    if order is None:
        return _many.grouping(codes, groups)
    keys = _many.sortable(_order_values(frame, order), f"order {order!r}")
    ties = None
    if not frame.index.is_monotonic_increasing:
        # Equal order values by the index, so that any split of the rows
        # (Dask's partitions) gives the same order.
        ties = _many.sortable(np.asarray(frame.index.to_numpy()), "the index") if not isinstance(
            frame.index, pandas.MultiIndex) else pandas.factorize(frame.index, sort=True)[0]
    return _many.grouping(codes, groups, keys, ties)


def qtv(
    frame: pandas.DataFrame,
    high: Hashable = "high",
    low: Hashable = "low",
    length: Any = 14,
    *,
    by: Union[Hashable, Sequence[Hashable], None] = None,
    order: Optional[Hashable] = None,
    column: Hashable = "qtv",
    threads: Optional[int] = None,
) -> pandas.DataFrame:
    """frame with one more column, the indicator (float32).

    high, low: the price columns (found also without regard to case, and as
    <HIGH> and <LOW>).  length: an integer, or a sequence of them for one
    column each, named column_length.  by: the column (or columns, or index
    levels) naming the instrument; each instrument's rows are one history,
    a missing key one instrument of its own.  order: the column or index
    level that orders the bars of a history, oldest first (equal values by
    the index); without it, the rows as they stand.  A missing order value
    is a ValueError.  Bars without a value are NaN.  The rows and the index
    stay as they were.

    All histories go to the computation in one call, over threads threads
    (as qtv.qtv), after one pass over the rows where they stand grouped in
    bar order or sorted by bar with the instruments interleaved, or one
    sort otherwise.
    """
    lengths, single = _many.lengths_of(length)
    names = [column] if single else [f"{column}_{l}" for l in lengths.tolist()]
    for name in names:
        if name in frame.columns:
            raise ValueError(f"frame has a column {name!r} already")
    high_values = _prices(frame[find_column(frame, high)], "high")
    low_values = _prices(frame[find_column(frame, low)], "low")
    permutation, offsets = rows_in_order(frame, by, order)
    if permutation is not None:
        high_values = high_values[permutation]
        low_values = low_values[permutation]
    values, _ = _many.compute(high_values, low_values, offsets, lengths, threads)
    if permutation is not None:
        in_rows = np.empty_like(values)
        in_rows[:, permutation] = values
        values = in_rows
    result = frame.copy(deep=False)
    for name, row in zip(names, values):
        result[name] = row
    return result
