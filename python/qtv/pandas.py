"""QTV over pandas DataFrames: one instrument, or many (by=), each in its
own bar order (order=), in one native call over all of them."""

from __future__ import annotations

from typing import Any, Hashable, List, Optional, Sequence, Tuple, Union

import numpy as np
import pandas

from . import _frame, _many
from ._prices import prices as _prices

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


def column_of(frame: pandas.DataFrame, name: Hashable, what: str) -> Union[pandas.Series, pandas.Index]:
    """The column called name, else the index level: a KeyError naming it
    where there is neither."""
    try:
        found = name in frame.columns
    except TypeError:
        raise TypeError(f"{what} must name a column or an index level, not {type(name).__name__}") from None
    if found:
        values = frame[name]
        if isinstance(values, pandas.DataFrame):
            raise ValueError(f"{what} {name!r} names {values.shape[1]} columns, not one")
        return values
    if name is not None and name in frame.index.names:
        return frame.index.get_level_values(name)
    raise KeyError(f"frame has no column or index level {name!r} for {what} "
                   f"(columns: {list(frame.columns)!r}, index levels: {list(frame.index.names)!r})")


def as_numpy(values: Union[pandas.Series, pandas.Index], ranked: bool) -> Tuple[np.ndarray, Optional[np.ndarray]]:
    """A column as the grouping layer takes it: numpy numbers, booleans or
    datetimes (with or without a time zone, any unit, numpy or
    pyarrow-backed), or, for anything else, pandas' own codes of its
    values (sorted where ranked: by the categories' order for a
    categorical, as sort_values sorts); and the missing rows."""
    array = values.array
    dtype = values.dtype
    if isinstance(dtype, pandas.CategoricalDtype):
        codes = np.asarray(array.codes)
        return codes, codes < 0
    if isinstance(dtype, pandas.DatetimeTZDtype):
        # The instants (UTC), in the array's unit.
        return np.asarray(array.asi8).view(f"datetime64[{dtype.unit}]"), None
    if isinstance(dtype, np.dtype) and dtype.kind in "iufbmM":
        return np.asarray(array), None
    if isinstance(dtype, pandas.ArrowDtype):
        import pyarrow
        import pyarrow.compute

        kind = dtype.pyarrow_dtype
        types = pyarrow.types
        if types.is_integer(kind) or types.is_floating(kind) or types.is_boolean(kind) or types.is_temporal(kind):
            arrow = pyarrow.array(array)
            missing = np.asarray(arrow.is_null().to_numpy(zero_copy_only=False))
            if types.is_temporal(kind):
                # Times, dates, durations: their integers, in order.
                arrow = arrow.cast(pyarrow.int64()) if not types.is_date32(kind) and not types.is_time32(kind) \
                    else arrow.cast(pyarrow.int32()).cast(pyarrow.int64())
            filler = float("nan") if types.is_floating(kind) else False if types.is_boolean(kind) else 0
            return np.asarray(pyarrow.compute.fill_null(arrow, filler).to_numpy(zero_copy_only=False)), missing
    elif pandas.api.types.is_extension_array_dtype(dtype) and getattr(dtype, "kind", "O") in "iufb" and \
            hasattr(dtype, "numpy_dtype"):
        # pandas' nullable numbers and booleans: the values beside the mask.
        missing = np.asarray(array.isna())
        filler = np.nan if dtype.kind == "f" else 0
        return np.asarray(array.to_numpy(dtype=dtype.numpy_dtype, na_value=filler)), missing
    codes, _ = pandas.factorize(values, sort=ranked, use_na_sentinel=True)
    codes = np.asarray(codes, dtype=np.int64)
    return codes, codes < 0


def _instruments(frame: pandas.DataFrame, by: Any) -> Tuple[np.ndarray, int]:
    names = [] if by is None else _frame.names_of(by)
    columns = [_frame.key_values(*as_numpy(column_of(frame, name, "by"), ranked=False)) for name in names]
    return _frame.instruments(columns, len(frame))


def rows_in_order(frame: pandas.DataFrame, by: Any, order: Optional[Hashable], rows: Optional[np.ndarray] = None,
                  first_row: int = 0):
    """The histories of frame's rows: a permutation of the rows (None where
    they stand in order already) and the histories' offsets in it.  Each
    instrument's rows in bar order, equal order values by the index (a
    missing index value after the others), then by rows where given (the
    rows' places in a frame they were taken from), else as they stand."""
    codes, groups = _instruments(frame, by)
    if order is None:
        return _frame.histories(codes, groups)
    values, missing = as_numpy(column_of(frame, order, "order"), ranked=True)
    keys = _frame.order_keys(values, missing, f"order {order!r}", first_row)
    ties: List[np.ndarray] = []
    if rows is not None or not frame.index.is_monotonic_increasing:
        # Equal order values by the index, so that any split of the rows
        # (Dask's partitions) gives the same order.
        index = frame.index
        levels = [index.get_level_values(k) for k in range(index.nlevels)]
        ties = _frame.tie_keys(as_numpy(level, ranked=True) for level in levels)
        if rows is not None:
            ties.append(rows)
    return _frame.histories(codes, groups, keys, ties)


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
    return with_columns(frame, high, low, length, by, order, column, threads)


def result_names(column: Hashable, lengths: np.ndarray, single: bool) -> List[Hashable]:
    return [column] if single else [f"{column}_{l}" for l in lengths.tolist()]


def with_columns(frame: pandas.DataFrame, high: Hashable, low: Hashable, length: Any, by: Any,
                 order: Optional[Hashable], column: Hashable, threads: Optional[int],
                 rows: Optional[Hashable] = None, first_row: int = 0) -> pandas.DataFrame:
    """qtv over frame; rows (Dask's) names a column of the rows' places in
    the whole frame, which breaks the last ties and is dropped, and
    first_row is where the frame's rows begin in it, for errors."""
    _many.threads_of(threads)
    lengths, single = _many.lengths_of(length)
    names = result_names(column, lengths, single)
    for name in names:
        if name in frame.columns:
            raise ValueError(f"frame has a column {name!r} already")
    high_values = _prices(frame[find_column(frame, high)], "high")
    low_values = _prices(frame[find_column(frame, low)], "low")
    places = None
    if rows is not None:
        places = np.ascontiguousarray(frame[rows].to_numpy(), dtype=np.int64)
        frame = frame.drop(columns=[rows])
    permutation, offsets = rows_in_order(frame, by, order, places, first_row)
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
