"""QTV as a Polars expression: in select or with_columns, over the whole
frame or, with by=, per instrument in one native call; also per group with
.over(...), a callback for each group."""

from __future__ import annotations

from typing import Any, List, Optional, Sequence, Union

import numpy as np
import polars

from . import _core, _frame, _many
from ._prices import dtype_of as _dtype_of
from ._prices import prices as _prices

__all__ = ["qtv", "FrameNamespace", "LazyFrameNamespace", "ExprNamespace"]

Column = Union[str, polars.Expr]


def _expression(column: Column) -> polars.Expr:
    return polars.col(column) if isinstance(column, str) else column


def _missing(series: polars.Series) -> Optional[np.ndarray]:
    return series.is_null().to_numpy() if series.null_count() else None


def _key(series: polars.Series, threads: Optional[int] = None) -> _frame.Key:
    """A key column as the grouping layer takes it: int64 values equal where
    the keys are, and the null rows (coded on at most threads threads where
    given)."""
    dtype = series.dtype
    missing = _missing(series)
    if dtype in (polars.Categorical, polars.Enum):
        return _frame.key_values(series.to_physical().fill_null(0).to_numpy(), missing)
    if dtype == polars.String or isinstance(dtype, polars.Decimal):
        strings = series.cast(polars.String)
        # By the values' hashes (parallel, a few milliseconds), where no two
        # values share one, as a check over every row tells; else by a
        # categorical's codes.
        hashes = strings.hash().reinterpret(signed=True).to_numpy()
        count = _frame.grouping_threads(hashes.shape[0], threads)
        codes, groups, first = _core.factorize(hashes, missing, count)
        # Each row's bytes against its code's first row's, in Polars' own
        # memory (Arrow's C stream) where it gives it, else by Polars.
        same = None
        if hasattr(strings, "__arrow_c_stream__"):
            try:
                same = _core.same_strings(strings.__arrow_c_stream__(), codes, first, count)
            except ValueError:
                # A stream that fails to give its chunks: Polars compares.
                same = None
        if same is None:
            same = strings.gather(first[codes]).eq_missing(strings).all()
        if same:
            return _frame.dense_codes(codes, groups)
        return _frame.key_values(strings.cast(polars.Categorical).to_physical().fill_null(0).to_numpy(), missing)
    if dtype.is_float():
        # Nulls come as NaN, missing alike.
        return _frame.key_values(series.to_numpy(), missing)
    if dtype.is_integer() or dtype.is_temporal() or dtype == polars.Boolean:
        return _frame.key_values(series.to_physical().fill_null(0).to_numpy(), missing)
    raise TypeError(f"by column {series.name!r} holds {dtype}: instruments are named by strings, "
                    "categories, numbers, dates or booleans")


def _order_keys(series: polars.Series, name: str) -> np.ndarray:
    """The order column as sortable int64 keys, as Polars sorts it: an Enum
    by its categories' order, temporal and numeric values as they compare,
    anything else by its rank; a null a ValueError naming the row."""
    if series.null_count():
        raise ValueError(f"order {name!r} has a missing value at row {int(series.is_null().arg_true()[0])}")
    dtype = series.dtype
    if dtype == polars.Enum or dtype.is_temporal():
        values = series.to_physical().to_numpy()
    elif dtype.is_numeric() and not isinstance(dtype, polars.Decimal) or dtype == polars.Boolean:
        values = series.to_numpy()
    else:
        values = series.rank("dense").cast(polars.Int64).to_numpy()
    return _frame.order_keys(values, None, f"order {name!r}")


def qtv(high: Column = "high", low: Column = "low", length: Any = 14, by: Union[Column, Sequence[Column], None] = None,
        order: Optional[Column] = None, *, threads: Optional[int] = None, dtype: Any = None,
        column: Union[str, List[str]] = "qtv") -> polars.Expr:
    """The indicator of the high and low columns, as a Float32 expression.

    Use it in ``select`` or ``with_columns``, eager or lazy (the streaming
    engine too: the whole column goes to one call).  With ``by=`` each
    instrument's rows are one history, all computed in one native call,
    the rows keeping their place; keys and orders mean what they mean in
    pandas (``qtv.pandas.qtv``).  ``.over(...)`` works too, as for any
    expression, but slowly: Polars runs the expression's Python callback
    once for each group, so a frame of many instruments pays a callback
    and a native call per instrument; ``by=`` makes one of each.

    Parameters
    ----------
    high, low : str or polars.Expr, default "high", "low"
        The price columns, by name or as expressions.
    length : int or sequence of int, default 14
        As for ``qtv.qtv``; a sequence, a grid, gives a struct of a field
        a length (``.struct.unnest()`` makes them columns).
    by : str, polars.Expr or a list of them, optional
        The column(s) naming the instrument: floats by value (0.25 and 0.75
        two, -0.0 and 0.0 one, NaN and null one), integers over their whole
        range (UInt64 too), strings, categoricals, booleans, dates; a null
        key an instrument of its own.
    order : str or polars.Expr, optional
        The column ordering each history's bars, oldest first: integers of
        every width, floats, Date and Datetime, an Enum by its categories'
        order (anything else by Polars' own sort); equal values in row
        order.  Without it, the rows as they stand.
    threads : int, optional
        As for ``qtv.qtv``.
    dtype : Float32 or Float64, optional
        The values' dtype (Polars' or numpy's): Float32 by default, Float64
        the same values widened exactly.
    column : str or list of str, default "qtv"
        The expression's name; for a grid, the struct's fields are
        ``{column}_{length}``, or the names of a list, one a length.

    Returns
    -------
    polars.Expr
        A Float32 (or Float64) expression: null where no value (a NaN the
        computation gives stays a NaN), so that ``pl.col("qtv") > 0``
        leaves the warm-up out; for a grid a struct of such fields.

    Raises
    ------
    ValueError
        A null order value (the message names its row; Polars may wrap it
        in its ComputeError when the frame is computed); threads out of
        range; a list of names not one a length.
    TypeError
        A length or threads that is not an integer, a by column of a kind
        that cannot name instruments, prices that are not numbers, a dtype
        other than Float32 or Float64.

    Examples
    --------
    >>> import polars as pl, qtv
    >>> bars = pl.DataFrame({"symbol": ["A", "B"] * 4, "bar": [0, 0, 1, 1, 2, 2, 3, 3],
    ...                      "high": [10., 20., 11., 22., 12., 21., 13., 24.],
    ...                      "low": [9., 19., 10., 20., 11., 20., 12., 22.]})
    >>> bars.with_columns(qtv.polars.qtv("high", "low", 2, by="symbol", order="bar"))["qtv"].to_list()
    [None, None, None, None, 0.625, 0.75, 0.8125, 1.125]
    >>> grid = bars.select(qtv.polars.qtv(length=[1, 2], by="symbol", order="bar", column=["fast", "slow"]))
    >>> grid.unnest("qtv").row(-1)
    (3.0, 1.125)
    """
    _many.threads_of(threads)
    lengths, single = _many.lengths_of(length)
    wanted = _dtype_of(dtype)
    polars_dtype = polars.Float64 if wanted == np.float64 else polars.Float32
    names = _many.result_names(column, lengths, single)
    keys: List[polars.Expr] = []
    if by is not None:
        keys = [_expression(c) for c in (by if isinstance(by, (list, tuple)) else [by])]
    parts = [_expression(high).alias("high"), _expression(low).alias("low")]
    parts += [k.alias(f"by_{i}") for i, k in enumerate(keys)]
    if order is not None:
        parts.append(_expression(order).alias("order"))
    key_count = len(keys)
    grid = not single or isinstance(column, list)
    return_dtype = polars.Struct({name: polars_dtype for name in names}) if grid else polars_dtype

    def batch(prices: polars.Series) -> polars.Series:
        frame = prices.struct.unnest()
        high_values = _prices(frame["high"], "high")
        low_values = _prices(frame["low"], "low")
        codes, groups = _frame.instruments([_key(frame[f"by_{i}"], threads) for i in range(key_count)], frame.height,
                                           threads)
        keys_in_order = _order_keys(frame["order"], str(order)) if order is not None else None
        permutation, offsets = _frame.histories(codes, groups, keys_in_order, threads=threads)
        values, written = _many.compute(high_values, low_values, offsets, lengths, threads, written=True,
                                        rows=permutation)
        if wanted != values.dtype:
            values = values.astype(wanted)
        fields = [polars.Series(name, np.ma.masked_array(values[g], ~written[g]), dtype=polars_dtype,
                                nan_to_null=False) for g, name in enumerate(names)]
        if not grid:
            return fields[0].alias(names[0])
        return polars.struct(fields, eager=True).alias(str(column) if not isinstance(column, list) else "qtv")

    name = names[0] if not grid else (column if isinstance(column, str) else "qtv")
    return polars.struct(*parts).map_batches(batch, return_dtype=return_dtype).alias(name)


def _frame_call(frame: Any, length: Any, by: Any, order: Any, column: Union[str, List[str]], high: Column,
                low: Column, threads: Optional[int], dtype: Any) -> Any:
    """frame with the values as columns, one a length."""
    expression = qtv(high, low, length, by, order, threads=threads, dtype=dtype, column=column)
    lengths, single = _many.lengths_of(length)
    if single and not isinstance(column, list):
        return frame.with_columns(expression)
    return frame.with_columns(expression.alias("__qtv_grid")).unnest("__qtv_grid")


@polars.api.register_dataframe_namespace("qtv")
class FrameNamespace:
    """``frame.qtv(...)`` on a Polars DataFrame, registered by ``import
    qtv.polars``: frame with the indicator's column(s), as
    ``frame.with_columns(qtv.polars.qtv(...))`` gives them, a column a
    length for a grid.

    Parameters
    ----------
    length : int or sequence of int, default 14
        As for ``qtv.qtv``.
    by, order, high, low, threads, dtype
        As for ``qtv.polars.qtv``.
    column : str or list of str, default "qtv"
        The column's name; for a grid ``{column}_{length}``, or a list of
        names, one a length.

    Returns
    -------
    polars.DataFrame
        frame with the new column(s).

    Raises
    ------
    ValueError, TypeError
        As ``qtv.polars.qtv`` raises them (Polars may wrap them in its
        ComputeError).

    Examples
    --------
    >>> import polars as pl, qtv.polars
    >>> bars = pl.DataFrame({"high": [10., 11., 12., 11., 13.], "low": [8.5, 9.5, 10.5, 9.5, 11.5]})
    >>> bars.qtv(length=3)["qtv"].to_list()
    [None, None, None, 0.37037035822868347, 0.3302469253540039]
    >>> bars.qtv(length=[2, 3]).columns
    ['high', 'low', 'qtv_2', 'qtv_3']
    """

    def __init__(self, frame: polars.DataFrame) -> None:
        self._frame = frame

    def __call__(self, length: Any = 14, *, by: Any = None, order: Optional[Column] = None,
                 column: Union[str, List[str]] = "qtv", high: Column = "high", low: Column = "low",
                 threads: Optional[int] = None, dtype: Any = None) -> polars.DataFrame:
        return _frame_call(self._frame, length, by, order, column, high, low, threads, dtype)


@polars.api.register_lazyframe_namespace("qtv")
class LazyFrameNamespace(FrameNamespace):
    """``frame.qtv(...)`` on a Polars LazyFrame: as on a DataFrame, lazily.

    Parameters
    ----------
    length, by, order, column, high, low, threads, dtype
        As for ``DataFrame.qtv``.

    Returns
    -------
    polars.LazyFrame
        frame with the new column(s), when collected.

    Raises
    ------
    ValueError, TypeError
        As ``qtv.polars.qtv`` raises them.

    Examples
    --------
    >>> import polars as pl, qtv.polars
    >>> bars = pl.LazyFrame({"high": [10., 11., 12., 11., 13.], "low": [8.5, 9.5, 10.5, 9.5, 11.5]})
    >>> bars.qtv(length=3).collect()["qtv"].to_list()
    [None, None, None, 0.37037035822868347, 0.3302469253540039]
    """


@polars.api.register_expr_namespace("qtv")
class ExprNamespace:
    """``pl.col("high").qtv(pl.col("low"), length=14)``: the expression
    form, registered by ``import qtv.polars``; the expression it is called
    on gives the highs.  The same as ``qtv.polars.qtv(high, low, ...)``.

    Parameters
    ----------
    low : str or polars.Expr, default "low"
        The lows.
    length, by, order, column, threads, dtype
        As for ``qtv.polars.qtv``.

    Returns
    -------
    polars.Expr
        As ``qtv.polars.qtv`` returns it.

    Raises
    ------
    ValueError, TypeError
        As ``qtv.polars.qtv`` raises them.

    Examples
    --------
    >>> import polars as pl, qtv.polars
    >>> bars = pl.DataFrame({"high": [10., 11., 12., 11., 13.], "low": [8.5, 9.5, 10.5, 9.5, 11.5]})
    >>> bars.select(pl.col("high").qtv(pl.col("low"), length=3))["qtv"].to_list()
    [None, None, None, 0.37037035822868347, 0.3302469253540039]
    """

    def __init__(self, expression: polars.Expr) -> None:
        self._expression = expression

    def __call__(self, low: Column = "low", length: Any = 14, *, by: Any = None, order: Optional[Column] = None,
                 column: Union[str, List[str]] = "qtv", threads: Optional[int] = None,
                 dtype: Any = None) -> polars.Expr:
        return qtv(self._expression, low, length, by, order, threads=threads, dtype=dtype, column=column)
