"""QTV as a Polars expression: in select or with_columns, over the whole
frame or, with by=, per instrument in one native call; also per group with
.over(...), a callback for each group."""

from __future__ import annotations

from typing import List, Optional, Sequence, Union

import numpy as np
import polars

from . import _core, _frame, _many
from ._prices import prices as _prices

__all__ = ["qtv"]

Column = Union[str, polars.Expr]


def _expression(column: Column) -> polars.Expr:
    return polars.col(column) if isinstance(column, str) else column


def _missing(series: polars.Series) -> Optional[np.ndarray]:
    return series.is_null().to_numpy() if series.null_count() else None


def _key(series: polars.Series) -> _frame.Key:
    """A key column as the grouping layer takes it: int64 values equal where
    the keys are, and the null rows."""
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
        codes, groups = _core.factorize(hashes, missing)
        first = np.zeros(groups, dtype=np.int64)
        first[codes[::-1]] = np.arange(codes.shape[0] - 1, -1, -1)
        if strings.gather(first[codes]).eq_missing(strings).all():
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


def qtv(high: Column = "high", low: Column = "low", length: int = 14, by: Union[Column, Sequence[Column], None] = None,
        order: Optional[Column] = None, *, threads: Optional[int] = None) -> polars.Expr:
    """The indicator of the high and low columns, as a Float32 expression.

    Use it in ``select`` or ``with_columns``, eager or lazy (the streaming
    engine too: the whole column goes to one call).  With ``by=`` each
    instrument's rows are one history, all computed in one native call,
    the rows keeping their place; keys and orders mean what they mean in
    pandas (``qtv.pandas.qtv``).  ``.over(...)`` works too, as for any
    expression: a callback for each group, each group one history in the
    rows' order (sort the frame by time first).

    Parameters
    ----------
    high, low : str or polars.Expr, default "high", "low"
        The price columns, by name or as expressions.
    length : int, default 14
        As for ``qtv.qtv`` (one integer: ``qtv.qtv`` takes grids).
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

    Returns
    -------
    polars.Expr
        A Float32 expression named "qtv": null where no value (a NaN the
        computation gives stays a NaN), so that ``pl.col("qtv") > 0``
        leaves the warm-up out.

    Raises
    ------
    ValueError
        A null order value (the message names its row; Polars may wrap it
        in its ComputeError when the frame is computed); threads out of
        range.
    TypeError
        A length or threads that is not an integer, a by column of a kind
        that cannot name instruments, prices that are not numbers.

    Examples
    --------
    >>> import polars as pl, qtv
    >>> bars = pl.DataFrame({"symbol": ["A", "B"] * 4, "bar": [0, 0, 1, 1, 2, 2, 3, 3],
    ...                      "high": [10., 20., 11., 22., 12., 21., 13., 24.],
    ...                      "low": [9., 19., 10., 20., 11., 20., 12., 22.]})
    >>> bars.with_columns(qtv.polars.qtv("high", "low", 2, by="symbol", order="bar"))["qtv"].to_list()
    [None, None, None, None, 0.625, 0.75, 0.8125, 1.125]
    """
    _many.threads_of(threads)
    bars = _many.lengths_of(length)[0]
    if bars.shape[0] != 1:
        raise TypeError("length must be one integer here; qtv.qtv takes a grid of lengths")
    keys: List[polars.Expr] = []
    if by is not None:
        keys = [_expression(c) for c in (by if isinstance(by, (list, tuple)) else [by])]
    parts = [_expression(high).alias("high"), _expression(low).alias("low")]
    parts += [k.alias(f"by_{i}") for i, k in enumerate(keys)]
    if order is not None:
        parts.append(_expression(order).alias("order"))
    key_count = len(keys)

    def batch(prices: polars.Series) -> polars.Series:
        frame = prices.struct.unnest()
        high_values = _prices(frame["high"], "high")
        low_values = _prices(frame["low"], "low")
        codes, groups = _frame.instruments([_key(frame[f"by_{i}"]) for i in range(key_count)], frame.height)
        keys_in_order = _order_keys(frame["order"], str(order)) if order is not None else None
        permutation, offsets = _frame.histories(codes, groups, keys_in_order)
        values, written = _many.compute(high_values, low_values, offsets, bars, threads, written=True,
                                        rows=permutation)
        values, written = values[0], written[0]
        return polars.Series("qtv", np.ma.masked_array(values, ~written), dtype=polars.Float32, nan_to_null=False)

    return polars.struct(*parts).map_batches(batch, return_dtype=polars.Float32).alias("qtv")
