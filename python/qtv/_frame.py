"""What a frame means, once for every front end (pandas, Polars, Dask, the
wide form): labels and their pairing, keys to dense codes, orders to
sortable integers, the layout check and the permutation.

The meaning is pandas': keys group as ``groupby(..., dropna=False)`` groups
them, orders sort as ``sort_values`` sorts them.  A front end only adapts
its library's columns to numpy (``key_values``/``order_values`` take numpy
arrays of a numeric, boolean or datetime kind, or codes the library made,
with a mask of the missing rows); everything below decides on int64 arrays
alone, so that one equality and one order serve every library.
"""

from __future__ import annotations

from typing import Any, Hashable, Iterable, List, Optional, Sequence, Tuple

import numpy as np

from . import _core
from ._many import cpu_count

_INT64_MIN = np.iinfo(np.int64).min
_SIGN = np.uint64(1 << 63)

# -- Labels ------------------------------------------------------------------


def names_of(by: Any) -> List[Hashable]:
    """The labels by names: a list names several, anything else (a tuple
    too: a MultiIndex column's label) one."""
    return list(by) if isinstance(by, list) else [by]


def paired(high: Sequence[Hashable], low: Sequence[Hashable], what: str = "columns") -> Optional[np.ndarray]:
    """Where each of high's labels stands in low: None where they stand in
    the same places, else the positions.  Other labels, or a label twice,
    are a ValueError naming them."""
    high, low = list(high), list(low)
    for name, labels in (("high", high), ("low", low)):
        seen: set = set()
        twice = [label for label in labels if label in seen or seen.add(label)]
        if twice:
            raise ValueError(f"{name} has the {what} {twice!r} more than once: {what} are paired by label")
    if high == low:
        return None
    high_set, low_set = set(high), set(low)
    only_high = [label for label in high if label not in low_set]
    only_low = [label for label in low if label not in high_set]
    if only_high or only_low:
        raise ValueError(f"high and low must have the same {what} (paired by label): only in high {only_high!r}, "
                         f"only in low {only_low!r}")
    at = {label: k for k, label in enumerate(low)}
    return np.array([at[label] for label in high], dtype=np.int64)


# The threads of a grouping pass (factorize, sort_rows): one a this many
# rows, at most _GROUPING_THREADS (the passes are bound by memory, which a
# few threads fill), and no more than the call's threads.
_ROWS_PER_GROUPING_THREAD = 1 << 19
_GROUPING_THREADS = 8


def grouping_threads(rows: int, threads: Optional[int] = None) -> int:
    most = _GROUPING_THREADS if threads is None else min(threads, _GROUPING_THREADS)
    return max(1, min(cpu_count(), most, rows // _ROWS_PER_GROUPING_THREAD))


# -- Keys ----------------------------------------------------------------------


# A key column as the grouping takes it: int64 values equal where the keys
# are, the missing rows (None where there are none), and where the values
# are dense codes already (0 .. groups - 1, a missing key one of them) how
# many, else None.
Key = Tuple[np.ndarray, Optional[np.ndarray], Optional[int]]


def dense_codes(codes: np.ndarray, groups: int) -> Key:
    """A key column the front end coded densely itself (a missing key a
    code of its own), as pandas.factorize(..., use_na_sentinel=False) does."""
    return np.ascontiguousarray(codes, dtype=np.int64), None, int(groups)


def key_values(values: np.ndarray, missing: Optional[np.ndarray] = None) -> Key:
    """A key column as int64 values equal where the keys are (floats by
    value: -0.0 is 0.0; every integer of int64 and uint64 its own), and the
    missing rows: NaN and NaT are missing, as any row the front end
    marks."""
    kind = values.dtype.kind
    if kind == "f":
        nan = np.isnan(values)
        missing = nan if missing is None else (missing | nan)
        # +0.0 makes -0.0 the bits of 0.0; NaN rows are marked.
        keys = (values.astype(np.float64, copy=False) + 0.0).view(np.int64)
    elif kind in "mM":
        keys = values.view(np.int64)
        nat = keys == _INT64_MIN
        missing = nat if missing is None else (missing | nat)
    elif kind == "u" and values.dtype.itemsize == 8:
        # Equality alone matters: the bits as int64 are one to one.
        keys = values.view(np.int64)
    elif kind in "iub":
        keys = values.astype(np.int64, copy=False)
    else:
        raise TypeError(f"keys as {values.dtype} reach the grouping: a front end must code them first")
    if missing is not None and not missing.any():
        missing = None
    return np.ascontiguousarray(keys), missing, None


def instruments(columns: Sequence[Key], rows: int, threads: Optional[int] = None) -> Tuple[np.ndarray, int]:
    """Dense codes of the instrument of each row, from the key columns
    (each as key_values gives it), in the order each first appears: equal
    keys in every column one instrument, a missing key an instrument of
    its own (per column, as groupby(dropna=False) has it); on at most
    threads threads where given."""
    if not columns:
        return np.zeros(rows, dtype=np.int64), (1 if rows else 0)
    combined: Optional[np.ndarray] = None
    groups = 0
    for keys, missing, dense in columns:
        if dense is not None:
            codes, count = keys, dense
        else:
            codes, count, _ = _core.factorize(keys, None if missing is None else np.ascontiguousarray(missing, dtype=bool),
                                              grouping_threads(rows, threads))
        if combined is None:
            combined, groups = codes, count
        else:
            # Dense after each step, so that the product stays below rows².
            combined, groups, _ = _core.factorize(combined * count + codes, None, grouping_threads(rows, threads))
    return combined, int(groups)


# -- Orders --------------------------------------------------------------------


def sortable(values: np.ndarray) -> Tuple[np.ndarray, Optional[np.ndarray]]:
    """Numbers, booleans and datetimes of one column as int64 keys of the
    same order (sort_values'), and the missing rows (None where none):
    integers of every width over their whole range, floats (-0.0 = 0.0,
    NaN missing), datetimes and durations of any unit (NaT missing)."""
    kind = values.dtype.kind
    missing = None
    if kind in "mM":
        keys = values.view(np.int64)
        missing = keys == _INT64_MIN
    elif kind == "u" and values.dtype.itemsize == 8:
        # The sign bit flipped: 0 .. 2**64 - 1 onto int64 in order.
        keys = (values ^ _SIGN).view(np.int64)
    elif kind in "iub":
        keys = values.astype(np.int64, copy=False)
    elif kind == "f":
        missing = np.isnan(values)
        # Doubles as integers of the same order: negative ones with the
        # other bits flipped; -0.0 is 0.0 first, as they compare equal.
        bits = (values.astype(np.float64, copy=False) + 0.0).view(np.int64)
        keys = np.where(bits < 0, bits ^ np.int64(0x7FFFFFFFFFFFFFFF), bits)
    else:
        raise TypeError(f"an order of {values.dtype} reaches the sort: a front end must rank it first")
    if missing is not None and not missing.any():
        missing = None
    return np.ascontiguousarray(keys), missing


def order_keys(values: np.ndarray, missing: Optional[np.ndarray], name: str) -> np.ndarray:
    """The order column as int64 keys of its order; a missing value a
    ValueError naming the row."""
    keys, row = order_keys_and_missing(values, missing)
    if row is not None:
        raise ValueError(f"{name} has a missing value at row {row}")
    return keys


def order_keys_and_missing(values: np.ndarray, missing: Optional[np.ndarray]) -> Tuple[np.ndarray, Optional[int]]:
    """The order column as int64 keys of its order, and where its first
    missing value stands (None where none)."""
    keys, nan = sortable(values)
    if nan is not None:
        missing = nan if missing is None else (missing | nan)
    if missing is not None and missing.any():
        return keys, int(np.flatnonzero(missing)[0])
    return keys, None


def tie_keys(levels: Iterable[Tuple[np.ndarray, Optional[np.ndarray]]]) -> List[np.ndarray]:
    """The keys that break ties of the order (the index's levels, each as
    sortable gives it with the front end's missing rows): in the levels'
    order, a missing value after every other, as sort_values puts it, and
    only where it breaks a tie."""
    keys: List[np.ndarray] = []
    for values, missing in levels:
        level, nan = sortable(values)
        if nan is not None:
            missing = nan if missing is None else (missing | nan)
        if missing is not None and missing.any():
            # Two keys, not a sentinel: every int64 may be a value.
            keys.append(missing.astype(np.int64))
            level = np.where(missing, 0, level)
        keys.append(level)
    return keys


# -- Rows into histories -------------------------------------------------------


def histories(codes: np.ndarray, groups: int, keys: Optional[np.ndarray] = None,
              ties: Sequence[np.ndarray] = (), threads: Optional[int] = None) -> Tuple[Optional[np.ndarray], np.ndarray]:
    """The rows as histories: a permutation that puts each instrument's rows
    together in the order of keys, equal keys by ties (each int64, in turn)
    and then by row (None where the rows stand so already), and the
    histories' offsets in it.  Rows grouped in order take one pass; rows in
    key order (the panel layout) a counting sort; others a radix sort, each
    O(rows) a pass, on at most threads threads where given."""
    codes = np.ascontiguousarray(codes, dtype=np.int64)
    if keys is None:
        if not ties:
            permutation, offsets = _core.group_rows(codes, groups)
            return (None if _identity(permutation) else permutation), offsets
        keys = np.zeros(codes.shape[0], dtype=np.int64)
    keys = np.ascontiguousarray(keys, dtype=np.int64)
    if not ties:
        layout = _core.order_of(codes, keys)
        if layout == "grouped":
            return None, _offsets(codes, groups)
        if layout == "keyed":
            return _core.group_rows(codes, groups)
        return _core.sort_rows(codes, groups, [keys], grouping_threads(codes.shape[0], threads))
    return _core.sort_rows(codes, groups, [keys] + [np.ascontiguousarray(t, dtype=np.int64) for t in ties],
                           grouping_threads(codes.shape[0], threads))


def _offsets(codes: np.ndarray, groups: int) -> np.ndarray:
    offsets = np.zeros(groups + 1, dtype=np.int64)
    np.cumsum(np.bincount(codes, minlength=groups), out=offsets[1:])
    return offsets


def _identity(permutation: np.ndarray) -> bool:
    return bool(np.array_equal(permutation, np.arange(permutation.shape[0])))
