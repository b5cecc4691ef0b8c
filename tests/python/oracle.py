"""The meaning of a frame, written plainly with pandas' own operations:
the rows sorted by pandas' sort_values (ties by the index, a missing index
value last), grouped by pandas' groupby(dropna=False), then one qtv.qtv
call per history.  Every front end is held against it."""

from __future__ import annotations

from typing import Any, Hashable, List, Optional

import numpy as np
import pandas as pd

import qtv


def by_history(frame: pd.DataFrame, by: Any, order: Optional[Hashable], length: int,
               high: Hashable = "high", low: Hashable = "low") -> np.ndarray:
    """The indicator of each row of frame, in its place."""
    work = pd.DataFrame({"_at": np.arange(len(frame)), "_high": frame[high].to_numpy(np.float64, na_value=np.nan),
                         "_low": frame[low].to_numpy(np.float64, na_value=np.nan)})
    keys: List[str] = []
    for k, name in enumerate([] if by is None else (by if isinstance(by, list) else [by])):
        values = frame[name] if name in frame.columns else frame.index.get_level_values(name)
        work[f"_key{k}"] = np.asarray(values) if isinstance(values, pd.Index) else values.to_numpy() \
            if not isinstance(values.dtype, pd.CategoricalDtype) else values.array
        keys.append(f"_key{k}")
    ties: List[str] = []
    for k in range(frame.index.nlevels):
        work[f"_index{k}"] = frame.index.get_level_values(k).array
        ties.append(f"_index{k}")
    if order is not None:
        values = frame[order] if order in frame.columns else frame.index.get_level_values(order)
        work["_order"] = values.array
        work = work.sort_values(["_order"] + ties, kind="stable", na_position="last")
    result = np.full(len(frame), np.nan, dtype=np.float32)
    groups = [work] if not keys else [rows for _, rows in work.groupby(keys, dropna=False, sort=False)]
    for rows in groups:
        result[rows["_at"].to_numpy()] = qtv.qtv(rows["_high"].to_numpy(), rows["_low"].to_numpy(), length)
    return result
