"""QTV as a Polars expression: in select or with_columns, and per group
with .over(...)."""

from __future__ import annotations

from typing import Union

import numpy as np
import polars

from . import _length
from . import qtv as _qtv

__all__ = ["qtv"]


def qtv(high: Union[str, polars.Expr] = "high", low: Union[str, polars.Expr] = "low", length: int = 14) -> polars.Expr:
    """The indicator of the high and low columns (names or expressions), as a
    Float32 expression named "qtv"; bars without a value are NaN.

        frame.with_columns(qtv.polars.qtv("high", "low", 14).over("symbol"))

    Within .over(...) each group is one history, in the rows' order; sort
    the frame by time first.
    """
    bars = _length(length)
    high_expr = polars.col(high) if isinstance(high, str) else high
    low_expr = polars.col(low) if isinstance(low, str) else low

    def batch(prices: polars.Series) -> polars.Series:
        parts = prices.struct.unnest()
        result = _qtv(parts["high"].to_numpy(), parts["low"].to_numpy(), bars)
        return polars.Series("qtv", result, dtype=polars.Float32)

    return polars.struct(high_expr.alias("high"), low_expr.alias("low")).map_batches(
        batch, return_dtype=polars.Float32
    ).alias("qtv")
