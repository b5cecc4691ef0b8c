from typing import Any, Optional, Tuple, Union

import numpy as np
import numpy.typing as npt

def compute(high: npt.NDArray[np.float32], low: npt.NDArray[np.float32], length: int, out: npt.NDArray[np.float32]) -> None:
    """The indicator over float32 arrays of one length, written into out where the module writes it."""

def compute_new(high: npt.NDArray[np.float32], low: npt.NDArray[np.float32], length: int) -> npt.NDArray[np.float32]:
    """The indicator over contiguous float32 arrays of one length, in a new array, NaN where no value is written."""

def compute_part(high: npt.NDArray[np.float32], low: npt.NDArray[np.float32], length: int,
                 start: Optional[npt.NDArray[np.float64]], out: npt.NDArray[np.float32]) -> npt.NDArray[np.float64]:
    """One part of a longer history: outputs from bar length on into out, from start, the smoothed movement of its
    first length bars as the history before left them (None: the history's start); returns the smoothed movement of
    its last length bars."""

def compute_many(high: npt.NDArray[np.float32], low: npt.NDArray[np.float32], offsets: npt.NDArray[np.int64],
                 lengths: npt.NDArray[np.int32], out: npt.NDArray[np.float32],
                 written: Optional[npt.NDArray[np.uint8]] = None, threads: int = 1,
                 rows: Optional[npt.NDArray[np.int64]] = None, fill: bool = True, _segment: int = 0,
                 _warmup: int = -1) -> int:
    """Histories laid end to end (history k: bars offsets[k] .. offsets[k + 1] - 1) at each length, into out[g, :];
    a long history cut into segments that threads compute at once.  Returns the bars repairs computed again."""

def compute_wide(high: npt.NDArray[Union[np.float32, np.float64]], low: npt.NDArray[Union[np.float32, np.float64]],
                 lengths: npt.NDArray[np.int32], out: npt.NDArray[np.float32],
                 written: Optional[npt.NDArray[np.uint8]] = None, fill: bool = True, threads: int = 1,
                 _segment: int = 0, _warmup: int = -1) -> int:
    """Two-dimensional prices in any order or strides (float32, or float64 rounded to the nearest float), each column
    a history, at each length: length g of column k into out[:, g x columns + k].  Returns the output bars that
    repairs of segments of the rows computed again."""

WARM_UP_PER_TAP: int
# Warm-up bars per tap before an estimated start ring (segments of one
# history over threads, and Dask's partitions).

def piece_outputs(bars: int, length: int) -> int:
    """Output bars of each piece where compute_wide copies a column a piece at a time (bars where it is one)."""

def factorize(keys: npt.NDArray[np.int64], missing: Optional[npt.NDArray[np.bool_]] = None,
              threads: int = 1) -> Tuple[npt.NDArray[np.int64], int, npt.NDArray[np.int64]]:
    """Dense int64 codes of int64 keys, in the order each first appears, and the row where each code first appears; the
    rows marked missing one code of their own; over threads threads (the same codes on any number)."""

def same_strings(stream: Any, codes: npt.NDArray[np.int64], first_rows: npt.NDArray[np.int64],
                 threads: int = 1) -> Optional[bool]:
    """Whether each row's string is, byte for byte, the string of first_rows[its code], for strings given as an Arrow C
    stream; None where the column is not laid out as strings are."""

def group_rows(codes: npt.NDArray[np.int64], groups: int) -> Tuple[npt.NDArray[np.int64], npt.NDArray[np.int64]]:
    """The rows grouped by code, each group's rows in order: (permutation, offsets)."""

def sort_rows(codes: npt.NDArray[np.int64], groups: int, keys: list,
              threads: int = 1) -> Tuple[npt.NDArray[np.int64], npt.NDArray[np.int64]]:
    """The rows sorted by code, then by each key in turn, stable, over threads threads (the same order on any number),
    and where each code's rows begin: (permutation, offsets)."""

def order_of(codes: npt.NDArray[np.int64], keys: npt.NDArray[np.int64]) -> str:
    """"grouped", "keyed" or "unordered": how the rows stand."""

def extend(feed: "Stream", high: npt.NDArray[np.float32], low: npt.NDArray[np.float32],
           out: npt.NDArray[np.float32]) -> None:
    """The bars taken by feed in order, each bar's value into out (NaN where none)."""

class Stream:
    """The indicator for a live feed, one bar at a time."""

    def __init__(self, length: int = 14) -> None: ...
    @staticmethod
    def _from_history(high: npt.NDArray[np.float32], low: npt.NDArray[np.float32], length: int) -> "Stream": ...
    def update(self, high: Optional[float], low: Optional[float]) -> Optional[float]:
        """Takes the newest bar's prices (as float32; None or NaN missing) and returns its value, or None."""
    def revise(self, high: Optional[float], low: Optional[float]) -> Optional[float]:
        """Replaces the newest bar's prices and returns its value as update would have given it."""
    def reset(self) -> None:
        """Back to no bars."""
    def __getstate__(self) -> bytes: ...
    def __setstate__(self, state: "bytes | Stream") -> None: ...
    @property
    def length(self) -> int: ...
    @property
    def bars(self) -> int: ...
