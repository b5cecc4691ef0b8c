"""Many histories in one native call: the shared machinery of qtv.qtv's
wide and grid forms, qtv.pandas, qtv.polars and qtv.dask.  Histories lie
end to end with their offsets; the rows of a frame are grouped into them in
one pass where they already stand in order, else by one sort."""

from __future__ import annotations

import os
from typing import Any, Optional, Sequence, Tuple

import numpy as np

from . import _core

# One thread a this many bar-lengths of work at most: below that a thread's
# start costs about what it saves.
_WORK_PER_THREAD = 1 << 17


def cpu_count() -> int:
    """The CPUs this process may run on."""
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):  # pragma: no cover - not Linux
        return os.cpu_count() or 1


def threads_for(threads: Optional[int], work: int) -> int:
    """threads as given (at least 1), or by default one per CPU this process
    may run on, no more than one for each 131,072 bars x lengths of work."""
    if threads is None:
        return max(1, min(cpu_count(), work // _WORK_PER_THREAD))
    if isinstance(threads, bool) or not isinstance(threads, (int, np.integer)):
        raise TypeError(f"threads must be an integer, not {type(threads).__name__}")
    if threads < 1:
        raise ValueError(f"threads must be at least 1, not {threads}")
    return int(threads)


def lengths_of(length: Any) -> Tuple[np.ndarray, bool]:
    """The lengths as an int32 array, and whether length was one integer."""
    from . import _length

    if isinstance(length, (str, bytes)):
        raise TypeError("length must be an integer or a sequence of integers, not a string")
    if np.ndim(length) == 0 and not isinstance(length, (list, tuple, range)):
        return np.array([_length(length)], dtype=np.int32), True
    values = [_length(v) for v in (length.tolist() if isinstance(length, np.ndarray) else length)]
    if not values:
        raise ValueError("length is an empty sequence")
    return np.array(values, dtype=np.int32), False


def compute(high: np.ndarray, low: np.ndarray, offsets: np.ndarray, lengths: np.ndarray,
            threads: Optional[int], written: bool = False) -> Tuple[np.ndarray, Optional[np.ndarray]]:
    """Every history (bars offsets[k] .. offsets[k + 1] - 1 of the float32
    arrays high and low) at each length: an array of one row per length, NaN
    where no value, and where asked the mask of written values."""
    bars = high.shape[0]
    out = np.empty((lengths.shape[0], bars), dtype=np.float32)
    mask = np.empty((lengths.shape[0], bars), dtype=np.uint8) if written else None
    count = threads_for(threads, bars * lengths.shape[0])
    _core.compute_many(high, low, np.ascontiguousarray(offsets, dtype=np.int64), lengths, out, mask, count)
    return out, (mask.view(bool) if mask is not None else None)


def sortable(values: np.ndarray, name: str) -> np.ndarray:
    """The order column's values as int64 keys in the same order, a missing
    value a ValueError naming the row.  Datetimes (with or without a time
    zone) by their nanoseconds, numbers as they compare, anything else by
    the rank of its value."""
    kind = values.dtype.kind
    if kind in "mM":
        keys = values.view(np.int64)
        missing = keys == np.iinfo(np.int64).min
    elif kind in "iub":
        if kind == "u" and values.dtype.itemsize == 8 and values.size and values.max() > np.iinfo(np.int64).max:
            return sortable(values.astype(np.float64), name)
        return values.astype(np.int64, copy=False)
    elif kind == "f":
        missing = np.isnan(values)
        # Doubles as integers of the same order: the sign flips the rest;
        # -0.0 is +0.0 first, as they compare equal.
        bits = (values.astype(np.float64) + 0.0).view(np.int64)
        keys = np.where(bits < 0, bits ^ np.int64(0x7FFFFFFFFFFFFFFF), bits)
    else:
        import pandas

        codes, _ = pandas.factorize(values, sort=True, use_na_sentinel=True)
        keys = codes.astype(np.int64, copy=False)
        missing = keys < 0
    if missing.any():
        raise ValueError(f"{name} has a missing value at row {int(np.flatnonzero(missing)[0])}")
    return keys


def grouping(codes: np.ndarray, groups: int, keys: Optional[np.ndarray] = None,
             ties: Optional[np.ndarray] = None) -> Tuple[Optional[np.ndarray], np.ndarray]:
    """The rows as histories: a permutation that puts each code's rows
    together in key order (None where the rows stand so already), and the
    offsets of the histories in it.  Equal keys keep the order of ties
    (int64 keys) where given, else of the rows.  Rows grouped in order take
    one pass; rows in key order (the panel layout) a counting sort; others
    a radix sort of the keys and a counting sort, each O(rows) a pass."""
    codes = np.ascontiguousarray(codes, dtype=np.int64)
    if keys is None:
        if ties is None:
            permutation, offsets = _core.group_rows(codes, groups)
            return (None if _identity(permutation) else permutation), offsets
        keys = np.zeros(codes.shape[0], dtype=np.int64)
    keys = np.ascontiguousarray(keys, dtype=np.int64)
    if ties is None:
        layout = _core.order_of(codes, keys)
        if layout == "grouped":
            return None, _offsets(codes, groups)
        if layout == "keyed":
            return _core.group_rows(codes, groups)
        permutation = _core.sort_rows(codes, groups, [keys])
    else:
        permutation = _core.sort_rows(codes, groups, [keys, np.ascontiguousarray(ties, dtype=np.int64)])
    return permutation, _offsets(codes, groups)


def _offsets(codes: np.ndarray, groups: int) -> np.ndarray:
    offsets = np.zeros(groups + 1, dtype=np.int64)
    np.cumsum(np.bincount(codes, minlength=groups), out=offsets[1:])
    return offsets


def _identity(permutation: np.ndarray) -> bool:
    return bool(np.array_equal(permutation, np.arange(permutation.shape[0])))


def combine(codes: Sequence[np.ndarray]) -> Tuple[np.ndarray, int]:
    """Codes of several key columns combined into dense codes of their
    tuples, in the order each tuple first appears."""
    combined, groups = _core.factorize(np.ascontiguousarray(codes[0], dtype=np.int64))
    for more in codes[1:]:
        more = np.asarray(more, dtype=np.int64)
        # Dense after each step, so that the product stays small.
        combined, groups = _core.factorize(combined * (int(more.max(initial=-1)) + 1) + more)
    return combined, groups
