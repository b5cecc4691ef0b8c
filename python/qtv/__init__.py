"""QTV: a smoothed directional-movement oscillator over price histories.

Every value is the float the QTV module writes for that bar of that history,
bit for bit: the same computation, compiled into this package.

    qtv.qtv(high, low, length=14)       numpy, pandas or Polars in, the same kind out;
                                         2-D (a column per instrument), a grid of lengths
    qtv.Stream(length=14)                one bar at a time, for a live feed
    qtv.pandas.qtv(frame, by=...)        a column for each instrument of a DataFrame
    qtv.polars.qtv("high", "low")        a Polars expression, also with by= or .over(...)
    qtv.dask.qtv(frame, by=..., order=...)   the same on a Dask DataFrame, in parallel

pandas, Polars and Dask are optional: they are imported only when used.
"""

from __future__ import annotations

import importlib
from typing import Any, Optional

import numpy as np

from ._core import compute as _compute
from ._core import compute_new as _compute_new
from ._stream import Stream, _restored

__all__ = ["qtv", "Stream", "__version__"]

try:
    from importlib.metadata import version as _version

    __version__ = _version("qtv")
except Exception:  # pragma: no cover - an uninstalled tree
    __version__ = "unknown"

# Pickles name the class and its restorer by the package: where they live
# inside it may change.
Stream.__module__ = __name__
_restored.__module__ = __name__


def qtv(high: Any, low: Any, length: Any = 14, *, out: Optional[np.ndarray] = None,
        threads: Optional[int] = None) -> Any:
    """The indicator over whole histories: high and low prices, oldest bar first.

    high, low: one price per bar, of one length: numpy arrays, pandas or
        Polars Series, lists or anything numpy takes; or two-dimensional,
        bars x instruments (numpy arrays in C or Fortran order, pandas or
        Polars DataFrames with a column per instrument), each column one
        history.  A contiguous float32 array is used as it is; anything else
        is converted to float32 once, rounding to the nearest float, as a
        host's float array would hold it.  None, pandas' NA and NaN are
        missing prices, as the module takes a NaN.
    length: the smoothing period and the number of window taps, a 32-bit
        integer; or a sequence of them, a grid: one column per length (for
        two-dimensional prices, a block of all their columns per length, in
        the order of length), the layout vectorbt's IndicatorFactory takes
        from a custom function.  length <= 0 gives 0.0 from bar 1 on;
        length >= the number of bars, or fewer than two bars, gives no value.
    out: a writable float32 array of the result's shape to write into (bars
        without a value keep what it held); one-dimensional results need it
        contiguous.  Without it, bars without a value are NaN (null in
        Polars).
    threads: for two-dimensional prices and grids, the threads the histories
        share (by default one per CPU, no more than one for each 131,072
        bars x lengths); the values are the same for every count.

    Returns out, or a new float32 array of shape (bars,), (bars,
    instruments), (bars, lengths) or (bars, lengths x instruments); a pandas
    Series or DataFrame (with high's index; a DataFrame keeps its columns,
    with the lengths as an outer level for a grid) for pandas input, a
    Polars Series or DataFrame for Polars input.  The computation runs
    without the GIL, so threads calling at once run in parallel.
    """
    if type(high) is np.ndarray and type(low) is np.ndarray and type(length) is int and threads is None:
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
    from . import _wide

    return _wide.qtv(high, low, length, out, threads)


def __getattr__(name: str) -> Any:
    # qtv.pandas, qtv.polars and qtv.dask import their library when first used.
    if name in ("pandas", "polars", "dask"):
        return importlib.import_module(f".{name}", __name__)
    raise AttributeError(f"module 'qtv' has no attribute '{name}'")
