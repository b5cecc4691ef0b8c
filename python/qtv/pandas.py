"""QTV over pandas DataFrames: one instrument, or many (by=), each in its
own bar order (order=), in one native call over all of them."""

from __future__ import annotations

from typing import Any, Hashable, List, Optional, Sequence, Tuple, Union

import numpy as np
import pandas

from . import _frame, _many
from ._prices import dtype_of as _dtype_of
from ._prices import prices as _prices

__all__ = ["qtv", "Accessor"]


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


def _key(values: Union[pandas.Series, pandas.Index]) -> _frame.Key:
    """A key column for the grouping: numbers, booleans and datetimes by
    value, anything else (strings, objects) by pandas' own codes, every
    missing value one code."""
    dtype = values.dtype
    if isinstance(dtype, np.dtype) and dtype.kind == "O" or isinstance(dtype, pandas.StringDtype):
        codes, uniques = pandas.factorize(values, use_na_sentinel=False)
        return _frame.dense_codes(codes, len(uniques))
    return _frame.key_values(*as_numpy(values, ranked=False))


def instruments_of(frame: pandas.DataFrame, by: Any, threads: Optional[int] = None) -> Tuple[np.ndarray, int]:
    """Dense codes of each row's instrument (by: labels of columns or index
    levels), in the order each first appears, and how many."""
    names = [] if by is None else _frame.names_of(by)
    return _frame.instruments([_key(column_of(frame, name, "by")) for name in names], len(frame), threads)


def rows_in_order(frame: pandas.DataFrame, by: Any, order: Optional[Hashable], rows: Optional[np.ndarray] = None,
                  threads: Optional[int] = None):
    """The histories of frame's rows: a permutation of the rows (None where
    they stand in order already) and the histories' offsets in it.  Each
    instrument's rows in bar order, equal order values by the index (a
    missing index value after the others), then by rows where given (the
    rows' places in a frame they were taken from), else as they stand; on
    at most threads threads where given."""
    codes, groups = instruments_of(frame, by, threads)
    if order is None:
        return _frame.histories(codes, groups, threads=threads)
    values, missing = as_numpy(column_of(frame, order, "order"), ranked=True)
    keys = _frame.order_keys(values, missing, f"order {order!r}")
    ties: List[np.ndarray] = []
    if rows is not None or not frame.index.is_monotonic_increasing:
        # Equal order values by the index, so that any split of the rows
        # (Dask's partitions) gives the same order.
        index = frame.index
        levels = [index.get_level_values(k) for k in range(index.nlevels)]
        ties = _frame.tie_keys(as_numpy(level, ranked=True) for level in levels)
        if rows is not None:
            ties.append(rows)
    return _frame.histories(codes, groups, keys, ties, threads)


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
    dtype: Any = None,
) -> pandas.DataFrame:
    """frame with one more column, the indicator of each instrument (float32).

    The rows are grouped as ``frame.groupby(by, dropna=False)`` groups them
    and each group's rows ordered as ``sort_values(order, kind="stable")``
    orders them (equal order values by the index, a missing index value
    after the others, then as the rows stand); each group is one history,
    all of them computed in one native call.

    Parameters
    ----------
    frame : pandas.DataFrame
        The bars.  Its rows and index stay as they are.
    high, low : label, default "high", "low"
        The price columns (found also without regard to case, and as
        ``<HIGH>`` and ``<LOW>``).
    length : int or sequence of int, default 14
        As for ``qtv.qtv``; a sequence gives one column per length, named
        ``{column}_{length}``.
    by : label or list of labels, optional
        The column(s) or index level(s) naming the instrument; a tuple is
        one label (a MultiIndex column), a list several.  Keys group as
        pandas groups them: floats by value (0.25 and 0.75 two, -0.0 and 0.0
        one), integers over the whole int64 and uint64 ranges, strings,
        categoricals by value, booleans, dates; every missing key (None,
        NaN, NA, NaT) one instrument of its own.  Without it, one history.
    order : label, optional
        The column or index level that orders each history's bars, oldest
        first, as sort_values sorts it: integers of every width, floats,
        datetimes of every unit (tz-aware, pyarrow-backed), categoricals by
        their categories' order, strings.  Without it, the rows as they
        stand.
    column : label, default "qtv"
        The new column's name.
    threads, dtype : optional
        As for ``qtv.qtv`` (dtype float32 by default, or float64).

    Returns
    -------
    pandas.DataFrame
        A shallow copy of frame with the new column(s), NaN where no value.

    Raises
    ------
    KeyError
        A price, ``by`` or ``order`` column (or index level) that frame
        lacks, named in the message.
    ValueError
        A missing order value (the message names its row); a result column
        that frame has already; a length or threads out of range.
    TypeError
        Prices that are not real numbers; a dtype other than float32 or
        float64.

    Examples
    --------
    >>> import pandas as pd, qtv
    >>> bars = pd.DataFrame({"symbol": ["A", "B"] * 4, "bar": [0, 0, 1, 1, 2, 2, 3, 3],
    ...                      "high": [10, 20, 11, 22, 12, 21, 13, 24.], "low": [9, 19, 10, 20, 11, 20, 12, 22.]})
    >>> qtv.pandas.qtv(bars, by="symbol", order="bar", length=2)
      symbol  bar  high   low     qtv
    0      A    0  10.0   9.0     NaN
    1      B    0  20.0  19.0     NaN
    2      A    1  11.0  10.0     NaN
    3      B    1  22.0  20.0     NaN
    4      A    2  12.0  11.0  0.6250
    5      B    2  21.0  20.0  0.7500
    6      A    3  13.0  12.0  0.8125
    7      B    3  24.0  22.0  1.1250
    """
    return with_columns(frame, high, low, length, by, order, column, threads, dtype=dtype)


def values_of(frame: pandas.DataFrame, high: Hashable, low: Hashable, length: Any, by: Any,
              order: Optional[Hashable], column: Hashable, threads: Optional[int], dtype: Any = None,
              rows: Optional[Hashable] = None) -> Tuple[pandas.DataFrame, List[Hashable], np.ndarray]:
    """The values of qtv over frame, one row per length, with their column
    names (checked against frame's) and the frame they belong to; rows
    (Dask's) names a column of the rows' places in the whole frame, which
    breaks the last ties and is dropped."""
    _many.threads_of(threads)
    dtype = _dtype_of(dtype)
    lengths, single = _many.lengths_of(length)
    names = new_columns(frame, column, lengths, single)
    high_values = _prices(frame[find_column(frame, high)], "high")
    low_values = _prices(frame[find_column(frame, low)], "low")
    places = None
    if rows is not None:
        places = np.ascontiguousarray(frame[rows].to_numpy(), dtype=np.int64)
        frame = frame.drop(columns=[rows])
    permutation, offsets = rows_in_order(frame, by, order, places, threads)
    # The rows stay where they are: the native call takes each history's
    # rows through the permutation and puts each value in its row's place.
    values, _ = _many.compute(high_values, low_values, offsets, lengths, threads, rows=permutation)
    if dtype != values.dtype:
        values = values.astype(dtype)
    return frame, names, values


def new_columns(frame: pandas.DataFrame, column: Hashable, lengths: np.ndarray, single: bool) -> List[Hashable]:
    """The result's column names in frame, none of which it may have."""
    names = _many.result_names(column, lengths, single)
    if isinstance(frame.columns, pandas.MultiIndex):
        # A full label of the column levels: the name, then empty levels.
        names = [n if isinstance(n, tuple) else (n,) + ("",) * (frame.columns.nlevels - 1) for n in names]
    for name in names:
        if name in frame.columns:
            raise ValueError(f"frame has a column {name!r} already")
    return names


def with_values(frame: pandas.DataFrame, names: List[Hashable], values: np.ndarray) -> pandas.DataFrame:
    """A shallow copy of frame with a column of values a name."""
    result = frame.copy(deep=False)
    for name, row in zip(names, values):
        result[name] = row
    return result


def with_columns(frame: pandas.DataFrame, high: Hashable, low: Hashable, length: Any, by: Any,
                 order: Optional[Hashable], column: Hashable, threads: Optional[int], dtype: Any = None,
                 rows: Optional[Hashable] = None) -> pandas.DataFrame:
    """qtv over frame: a shallow copy with the new columns."""
    return with_values(*values_of(frame, high, low, length, by, order, column, threads, dtype, rows))


@pandas.api.extensions.register_dataframe_accessor("qtv")
class Accessor:
    """``frame.qtv(...)``: the indicator of a DataFrame's bars, as pandas-ta's
    ``frame.ta`` gives its indicators; registered by ``import qtv.pandas``.

    Calling it computes what ``qtv.pandas.qtv`` computes (the same columns
    found the same way, the same grouping and order, the same bits) and
    returns the values alone, aligned to the frame: a Series named
    ``column`` for one length, a DataFrame of a column a length for a grid.
    With ``append=True`` the column(s) are also added to the frame itself,
    as pandas-ta's ``append=True`` adds them; a name the frame has already
    is refused, nothing overwritten.

    Parameters
    ----------
    length : int or sequence of int, default 14
        As for ``qtv.qtv``.
    by, order, high, low, threads, dtype
        As for ``qtv.pandas.qtv``.
    column : label or list of labels, default "qtv"
        The result's name; for a grid ``{column}_{length}``, or a list of
        names, one a length.
    append : bool, default False
        Whether to add the result to the frame, in place.

    Returns
    -------
    pandas.Series or pandas.DataFrame
        The values, with the frame's index.

    Raises
    ------
    KeyError, ValueError, TypeError
        As ``qtv.pandas.qtv`` raises them.

    Examples
    --------
    >>> import pandas as pd, qtv.pandas
    >>> bars = pd.DataFrame({"High": [10, 11, 12, 11, 13.], "Low": [8.5, 9.5, 10.5, 9.5, 11.5]})
    >>> bars.qtv(length=3).tolist()
    [nan, nan, nan, 0.37037035822868347, 0.3302469253540039]
    >>> _ = bars.qtv(length=[2, 3], column=["fast", "slow"], append=True, dtype="float64")
    >>> list(bars.columns), bars["slow"].dtype
    (['High', 'Low', 'fast', 'slow'], dtype('float64'))
    """

    def __init__(self, frame: pandas.DataFrame) -> None:
        self._frame = frame

    def __call__(self, length: Any = 14, *, by: Union[Hashable, Sequence[Hashable], None] = None,
                 order: Optional[Hashable] = None, append: bool = False, column: Hashable = "qtv",
                 high: Hashable = "high", low: Hashable = "low", threads: Optional[int] = None,
                 dtype: Any = None) -> Union[pandas.Series, pandas.DataFrame]:
        frame = self._frame
        _, names, values = values_of(frame, high, low, length, by, order, column, threads, dtype)
        if len(names) == 1 and not isinstance(column, list):
            result = pandas.Series(values[0], index=frame.index, name=names[0], copy=False)
        else:
            result = pandas.DataFrame(dict(zip(range(len(names)), values)), index=frame.index, copy=False)
            result.columns = pandas.Index(names) if not isinstance(frame.columns, pandas.MultiIndex) else \
                pandas.MultiIndex.from_tuples(names)
        if append:
            for name, row in zip(names, values):
                frame[name] = row
        return result
