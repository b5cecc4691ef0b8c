"""QTV: a smoothed directional-movement oscillator over price histories.

Every value is the float the QTV module writes for that bar of that history,
bit for bit: the same computation, compiled into this package.

    qtv.qtv(high, low, length=14)       numpy, pandas or Polars in, the same kind out
    qtv.Stream(length=14)                one bar at a time, for a live feed
    qtv.pandas.qtv(frame, by=...)        a column for each instrument of a DataFrame
    qtv.polars.qtv("high", "low")        a Polars expression, also with .over(...)
    qtv.dask.qtv(frame, by=..., order=...)   the same on a Dask DataFrame, in parallel

pandas, Polars and Dask are optional: they are imported only when used.
"""

from __future__ import annotations

import importlib
import operator
from typing import Any, Optional

import numpy as np

from . import _core
from ._core import compute as _compute
from ._core import compute_new as _compute_new

__all__ = ["qtv", "Stream", "__version__"]

try:
    from importlib.metadata import version as _version

    __version__ = _version("qtv")
except Exception:  # pragma: no cover - an uninstalled tree
    __version__ = "unknown"

_INT32_MIN, _INT32_MAX = -(2**31), 2**31 - 1


def _prices(values: Any, name: str) -> np.ndarray:
    """values as a 1-D contiguous float32 array: the array itself where it is
    one, else converted once, rounding to the nearest float."""
    module = type(values).__module__.split(".")[0]
    if module == "pandas":
        # A missing value of a nullable column is a missing price (NaN).
        if getattr(values.dtype, "kind", "O") not in "fiu":
            raise TypeError(f"{name} must hold real numbers, not {values.dtype}")
        values = values.to_numpy() if isinstance(values.dtype, np.dtype) else values.to_numpy(np.float32, na_value=np.nan)
    elif module == "polars":
        values = values.to_numpy()
    array = np.asarray(values)
    if array.ndim != 1:
        raise ValueError(f"{name} must be one-dimensional, not of shape {array.shape}")
    if array.dtype.kind == "O":
        # Python numbers, Decimals, None: whatever numpy makes a float of.
        try:
            array = np.asarray(array, dtype=np.float64)
        except (TypeError, ValueError):
            raise TypeError(f"{name} must hold real numbers") from None
    if array.dtype.kind not in "fiu":
        raise TypeError(f"{name} must hold real numbers, not {array.dtype}")
    if array.shape[0] > _INT32_MAX:
        raise ValueError(f"{name} has {array.shape[0]} bars, more than a 32-bit count holds")
    return np.ascontiguousarray(array, dtype=np.float32)


def _length(length: Any) -> int:
    if isinstance(length, (bool, np.bool_)):
        raise TypeError("length must be an integer, not a bool")
    try:
        value = operator.index(length)
    except TypeError:
        raise TypeError(f"length must be an integer, not {type(length).__name__}") from None
    if not _INT32_MIN <= value <= _INT32_MAX:
        raise ValueError(f"length {value} is outside 32 bits")
    return value


class Stream(_core.Stream):
    """The indicator for a live feed, one bar at a time.

        stream = qtv.Stream(length=14)
        value = stream.update(high, low)    # None until the first output bar

    update(high, low) takes the newest bar's prices (rounded to float32, as
    a host's float array holds them) and returns the value that qtv.qtv
    over the whole history so far gives that bar, bit for bit, or None
    where it gives NaN.  The stream keeps only the last length smoothed
    values and the previous bar's prices; an update costs O(length) and
    allocates nothing.  length: a 32-bit integer, as for qtv.qtv.
    """

    def __init__(self, length: int = 14) -> None:
        super().__init__(_length(length))


def qtv(high: Any, low: Any, length: int = 14, *, out: Optional[np.ndarray] = None) -> Any:
    """The indicator over a whole history: high and low prices, oldest bar first.

    high, low: one price per bar, of one length: numpy arrays, pandas or
        Polars Series, lists or anything numpy takes.  A contiguous float32
        array is used as it is; anything else is converted to float32 once,
        rounding to the nearest float, as a host's float array would hold it.
    length: the smoothing period and the number of window taps, a 32-bit
        integer.  length <= 0 gives 0.0 from bar 1 on; length >= the number
        of bars, or fewer than two bars, gives no value at all.
    out: a writable, contiguous float32 array of the same length to write
        into; bars without a value keep what it held.  Without it, bars
        without a value (before bar max(1, length)) are NaN.

    Returns out, or a new float32 array; a pandas Series (with high's index,
    named "qtv") for a pandas Series, a Polars Series for a Polars Series.
    The computation runs without the GIL, so threads calling at once run in
    parallel.
    """
    if type(high) is np.ndarray and type(low) is np.ndarray and type(length) is int:
        # Contiguous float32 arrays of one length (and out a writable one),
        # a 32-bit length: the extension checks and does all of it.
        # Anything else, errors included, takes the way below.
        try:
            if out is None:
                return _compute_new(high, low, length)
            if type(out) is np.ndarray:
                _compute(high, low, length, out)
                return out
        except (TypeError, ValueError):
            pass
    high_values = _prices(high, "high")
    low_values = _prices(low, "low")
    if high_values.shape[0] != low_values.shape[0]:
        raise ValueError(f"high has {high_values.shape[0]} bars, low {low_values.shape[0]}")
    bars = _length(length)
    module = type(high).__module__.split(".")[0]
    if module == "pandas" and type(low).__module__.split(".")[0] == "pandas" and not high.index.equals(low.index):
        raise ValueError("high and low have different indexes")
    if out is None:
        result = _compute_new(high_values, low_values, bars)
    else:
        if not isinstance(out, np.ndarray):
            raise TypeError(f"out must be a numpy array, not {type(out).__name__}")
        if out.dtype != np.float32:
            raise TypeError(f"out must be float32, not {out.dtype}")
        if out.ndim != 1 or out.shape[0] != high_values.shape[0]:
            raise ValueError(f"out has shape {out.shape}, the prices {high_values.shape[0]} bars")
        if not out.flags.writeable:
            raise ValueError("out is read-only")
        if not out.flags.c_contiguous:
            raise ValueError("out must be contiguous")
        result = out
        _compute(high_values, low_values, bars, result)
    if module == "pandas":
        import pandas

        return pandas.Series(result, index=high.index, name="qtv", copy=False)
    if module == "polars":
        import polars

        return polars.Series("qtv", result)
    return result


def __getattr__(name: str) -> Any:
    # qtv.pandas, qtv.polars and qtv.dask import their library when first used.
    if name in ("pandas", "polars", "dask"):
        return importlib.import_module(f".{name}", __name__)
    raise AttributeError(f"module 'qtv' has no attribute '{name}'")
