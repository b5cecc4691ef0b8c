"""QTV over a Dask DataFrame of many instruments: each instrument's rows are
brought to one partition and computed there, in parallel over the
partitions, on whatever scheduler runs the graph (a distributed cluster
included)."""

from __future__ import annotations

from typing import Hashable, Optional

import dask.dataframe
import numpy as np

from . import _length
from . import pandas as _pandas

__all__ = ["qtv"]


def qtv(
    frame: dask.dataframe.DataFrame,
    by: Hashable,
    order: Hashable,
    high: Hashable = "high",
    low: Hashable = "low",
    length: int = 14,
    *,
    column: Hashable = "qtv",
    npartitions: Optional[int] = None,
) -> dask.dataframe.DataFrame:
    """frame with one more column, the indicator (float32), computed per
    instrument (the by column) in the order of the order column (equal
    values by the index), as qtv.pandas.qtv computes it on one machine.

    The rows are shuffled so that each instrument lies in one partition
    (npartitions of them, by default as many as frame has); the result keeps
    the index, not the row order.
    """
    bars = _length(length)
    if column in frame.columns:
        raise ValueError(f"frame has a column {column!r} already")
    meta = frame._meta.assign(**{column: np.float32()})
    shuffled = frame.shuffle(on=by, npartitions=npartitions)
    return shuffled.map_partitions(
        _pandas.qtv, high, low, bars, by=by, order=order, column=column, meta=meta
    )
