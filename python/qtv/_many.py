"""Many histories in one native call: the shared machinery of qtv.qtv's
wide and grid forms, qtv.pandas, qtv.polars and qtv.dask.  Histories lie
end to end with their offsets (qtv._frame puts a frame's rows so); the
threads they share and the lengths of a grid are decided here."""

from __future__ import annotations

import os
from typing import Any, Hashable, List, Optional, Tuple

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


# The most threads a call takes: more than any machine's cores, and few
# enough that a pool of them can always be started.
MAX_THREADS = 1024


def threads_of(threads: Any) -> Optional[int]:
    """threads checked, the one rule of every call: None (the default) or
    an integer from 1 to MAX_THREADS."""
    if threads is None:
        return None
    if isinstance(threads, (bool, np.bool_)) or not isinstance(threads, (int, np.integer)):
        raise TypeError(f"threads must be None or an integer, not {type(threads).__name__}")
    if not 1 <= threads <= MAX_THREADS:
        raise ValueError(f"threads must be None or from 1 to {MAX_THREADS}, not {threads}")
    return int(threads)


# Work below this many bars x lengths takes one thread by default: the
# common call of one short history goes straight to the computation.
ONE_THREAD_BELOW = 2 * _WORK_PER_THREAD


def threads_for(threads: Optional[int], work: int) -> int:
    """threads as given (checked by threads_of), or by default one per CPU
    this process may run on, no more than one for each 131,072 bars x
    lengths of work."""
    threads = threads_of(threads)
    if threads is None:
        return max(1, min(cpu_count(), work // _WORK_PER_THREAD))
    return threads


def lengths_of(length: Any) -> Tuple[np.ndarray, bool]:
    """The lengths as an int32 array, and whether length was one integer."""
    from ._prices import length_of as _length

    if isinstance(length, (str, bytes)):
        raise TypeError("length must be an integer or a sequence of integers, not a string")
    if np.ndim(length) == 0 and not isinstance(length, (list, tuple, range)):
        return np.array([_length(length)], dtype=np.int32), True
    values = [_length(v) for v in (length.tolist() if isinstance(length, np.ndarray) else length)]
    if not values:
        raise ValueError("length is an empty sequence")
    return np.array(values, dtype=np.int32), False


def result_names(column: Hashable, lengths: np.ndarray, single: bool) -> List[Hashable]:
    """The result's column names: column itself for one length, else
    {column}_{length}; or a list of names, one a length."""
    if isinstance(column, list):
        if len(column) != lengths.shape[0] or len(set(column)) != len(column):
            raise ValueError(f"column names {column!r}: one distinct name is needed for each of the "
                             f"{lengths.shape[0]} lengths")
        return list(column)
    return [column] if single else [f"{column}_{l}" for l in lengths.tolist()]


def compute(high: np.ndarray, low: np.ndarray, offsets: np.ndarray, lengths: np.ndarray,
            threads: Optional[int], written: bool = False, rows: Optional[np.ndarray] = None,
            out: Optional[np.ndarray] = None, *, _segment: int = 0,
            _warmup: int = -1) -> Tuple[np.ndarray, Optional[np.ndarray]]:
    """Every history (bars offsets[k] .. offsets[k + 1] - 1 of the float32
    arrays high and low, or where rows is given, a permutation, the rows
    rows[offsets[k]] ..) at each length: an array of one row per length (in
    the rows' places), NaN where no value, and where asked the mask of
    written values.  out, where given (a C-order float32 array of that
    shape, rows None), takes the values where they are written and keeps
    what it held elsewhere.  A history longer than its share of the
    threads' work takes several threads; _segment and _warmup force its
    segments' bars and the warm-up's bars per tap (the tests' knobs)."""
    bars = high.shape[0]
    fill = out is None
    if out is None:
        out = np.empty((lengths.shape[0], bars), dtype=np.float32)
    mask = np.empty((lengths.shape[0], bars), dtype=np.uint8) if written else None
    count = threads_for(threads, bars * lengths.shape[0])
    _core.compute_many(high, low, np.ascontiguousarray(offsets, dtype=np.int64), lengths, out, mask, count,
                       None if rows is None else np.ascontiguousarray(rows, dtype=np.int64), fill, _segment, _warmup)
    return out, (mask.view(bool) if mask is not None else None)
