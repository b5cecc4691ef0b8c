"""QTV over pandas DataFrames: one instrument, or many (by=), each in its
own bar order (order=)."""

from __future__ import annotations

from typing import Any, Hashable, Optional, Sequence, Union

import numpy as np
import pandas

from . import _length, _prices
from ._core import compute as _compute

__all__ = ["qtv"]


def _in_order(frame: pandas.DataFrame, order: Optional[Hashable]) -> np.ndarray:
    """The row positions of frame in bar order: by the order column, equal
    values by the index (so that any split of the rows gives the same
    order), or as the rows stand."""
    if order is None:
        return np.arange(len(frame))
    keys = pandas.DataFrame({"order": frame[order].to_numpy(), "index": frame.index.to_numpy()})
    return keys.sort_values(["order", "index"], kind="stable").index.to_numpy()


def qtv(
    frame: pandas.DataFrame,
    high: Hashable = "high",
    low: Hashable = "low",
    length: int = 14,
    *,
    by: Union[Hashable, Sequence[Hashable], None] = None,
    order: Optional[Hashable] = None,
    column: Hashable = "qtv",
) -> pandas.DataFrame:
    """frame with one more column, the indicator (float32).

    high, low: the price columns.  by: the column (or columns) naming the
    instrument; each instrument's rows are one history.  order: the column
    that orders the bars of a history, oldest first (equal values by the
    index); without it, the rows as they stand.  Bars without a value are
    NaN.  The rows and the index stay as they were.
    """
    bars = _length(length)
    if column in frame.columns:
        raise ValueError(f"frame has a column {column!r} already")
    high_values = _prices(frame[high], "high")
    low_values = _prices(frame[low], "low")
    values = np.full(len(frame), np.nan, dtype=np.float32)
    groups = [np.arange(len(frame))] if by is None else list(frame.groupby(by, sort=False, dropna=False).indices.values())
    for positions in groups:
        rows = positions[_in_order(frame.iloc[positions], order)]
        result = np.full(len(rows), np.nan, dtype=np.float32)
        _compute(np.ascontiguousarray(high_values[rows]), np.ascontiguousarray(low_values[rows]), bars, result)
        values[rows] = result
    result = frame.copy(deep=False)
    result[column] = values
    return result
