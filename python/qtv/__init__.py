"""QTV: a smoothed directional-movement oscillator over price histories.

Every value is the float the QTV module writes for that bar of that history,
bit for bit: the same computation, compiled into this package.

    qtv.qtv(high, low, length=14)       numpy, pandas or Polars in, the same kind out;
                                         2-D (a column per instrument), a grid of lengths
    qtv.lookback(length), qtv.info       the first bar written; inputs, parameter, output
    qtv.Stream(length=14)                one bar at a time, for a live feed
    qtv.pandas.qtv(frame, by=...)        a column for each instrument of a DataFrame;
                                         frame.qtv(...) once qtv.pandas is imported
    qtv.polars.qtv("high", "low")        a Polars expression, also with by= or .over(...);
                                         frame.qtv(...), pl.col("high").qtv(...) once imported
    qtv.dask.qtv(frame, by=..., order=...)   the same on a Dask DataFrame, in parallel
    qtv.talipp.QTV(length=14)            a talipp indicator

pandas, Polars, Dask and talipp are optional: they are imported only when
used.
"""

from __future__ import annotations

import importlib
import types
from typing import Any, Optional

import numpy as np

from ._core import compute as _compute
from ._core import compute_new as _compute_new
from ._many import ONE_THREAD_BELOW as _ONE_THREAD_BELOW
from ._prices import lookback as _lookback
from ._stream import Stream, _restored

__all__ = ["qtv", "lookback", "info", "Stream", "__version__"]

try:
    from importlib.metadata import version as _version

    __version__ = _version("qtv")
except Exception:  # pragma: no cover - an uninstalled tree
    __version__ = "unknown"

# Pickles name the class and its restorer by the package: where they live
# inside it may change.
Stream.__module__ = __name__
_restored.__module__ = __name__


def lookback(length: Any = 14) -> int:
    """The index of the first bar the module writes at this length.

    The module writes bars ``lookback(length)`` .. ``bars - 1`` of a history
    of ``bars`` bars, and nothing where that range is empty (fewer than two
    bars, or ``length >= bars``): ``max(1, length)``, so 1 for every
    ``length <= 0`` (whose values are 0.0) and for length 1.  TA-Lib's
    lookback counts the same bars: those without a value.

    Parameters
    ----------
    length : int, default 14
        As for ``qtv.qtv``.

    Returns
    -------
    int
        The first bar with a value.

    Raises
    ------
    TypeError
        A length that is not an integer.
    ValueError
        A length outside 32 bits.

    Examples
    --------
    >>> import numpy as np, qtv
    >>> qtv.lookback(14), qtv.lookback(1), qtv.lookback(0)
    (14, 1, 1)
    >>> int(np.isnan(qtv.qtv(np.arange(20.0), np.arange(20.0) - 1, 14)).sum())
    14
    """
    return _lookback(length)


def _frozen(value: Any) -> Any:
    if isinstance(value, dict):
        return types.MappingProxyType({k: _frozen(v) for k, v in value.items()})
    return value


#: What the indicator takes and gives, as TA-Lib's abstract ``Function.info``
#: tells it (a read-only mapping).
info = _frozen({
    "name": "qtv",
    "description": "Smoothed directional-movement oscillator: the bar's larger move of high or low, "
                   "averaged with factor 1/length, filtered by a Hann window of length taps",
    "inputs": ("high", "low"),
    "parameters": {
        "length": {"default": 14, "type": int, "range": (-(2**31), 2**31 - 1),
                   "note": "length <= 0 gives 0.0 from bar 1; length >= bars gives no value"},
    },
    "outputs": ("qtv",),
    "dtype": np.dtype(np.float32),
    "dtypes": (np.dtype(np.float32), np.dtype(np.float64)),
    "lookback": "max(1, length): qtv.lookback(length)",
})


def qtv(high: Any, low: Any, length: Any = 14, *, out: Optional[np.ndarray] = None,
        threads: Optional[int] = None, dtype: Any = None) -> Any:
    """The indicator over whole histories: high and low prices, oldest bar first.

    Every value is the float the QTV module writes for that bar of that
    history, bit for bit.  The computation runs without the GIL, so threads
    calling at once run in parallel.

    Parameters
    ----------
    high, low : array_like, pandas or Polars Series or DataFrame
        One price per bar, of one length: numpy arrays (masked arrays too:
        a masked bar is a missing price), pandas or Polars Series, lists or
        anything numpy takes; or two-dimensional, bars x instruments (numpy
        arrays in C or Fortran order, pandas or Polars DataFrames with a
        column per instrument), each column one history.  Two DataFrames
        are paired by column label, in any order.  A contiguous float32
        array is used as it is; anything else is converted to float32
        once, rounding to the nearest float (beyond its range an infinity),
        as a host's float array would hold it.  None, pandas' NA, NaN and
        masked bars are missing prices, as the module takes a NaN.
    length : int or sequence of int, default 14
        The smoothing period and the number of window taps, a 32-bit
        integer; or a sequence of them, a grid: one column per length (for
        two-dimensional prices, a block of all their columns per length, in
        the order of length), the layout vectorbt's ``IndicatorFactory``
        takes from a custom function.  ``length <= 0`` gives 0.0 from bar 1
        on; ``length >=`` the number of bars, or fewer than two bars, gives
        no value.
    out : numpy.ndarray, optional
        A writable float32 or float64 array of the result's shape to write
        into (bars without a value keep what it held); one-dimensional
        results need it contiguous.  It may be the prices themselves, or
        overlap them: each bar reads its prices before it writes its
        output, in bar order, history after history (a two-dimensional
        float32 ``out`` over the prices must then be in Fortran order; a
        float64 one gets the values after every price is read).
    threads : int, optional
        The threads the histories share, from 1 to 1024 (by default one per
        CPU, no more than one for each 131,072 bars x lengths); the values
        are the same for every count.  One-dimensional prices at one length
        longer than their share of the work are cut into segments that
        several threads compute at once (each from an estimate of its start,
        checked against the segment before and repaired where it differs),
        except where ``out`` overlaps the prices; two-dimensional prices, or
        several lengths, share the threads by column and length.
    dtype : float32 or float64, optional
        The result's dtype (numpy's, or Polars' Float32 and Float64): the
        module's float32 by default (or out's), float64 its floats widened
        exactly, as TA-Lib and pandas-ta give doubles.

    Returns
    -------
    numpy.ndarray, pandas.Series or DataFrame, polars.Series or DataFrame
        ``out``, or a new float32 array of shape (bars,), (bars,
        instruments), (bars, lengths) or (bars, lengths x instruments), NaN
        where no value; for pandas input a Series named "qtv" or a
        DataFrame with high's index (and columns, the lengths an outer
        level for a grid); for Polars input a Series or DataFrame, null
        where no value.

    Raises
    ------
    ValueError
        high and low of other shapes, other indexes, or frames of other (or
        repeated) column labels; prices neither one- nor two-dimensional or
        of more bars than a 32-bit count holds; a length outside 32 bits or
        an empty grid; an ``out`` of the wrong shape, read-only or
        (one-dimensional) strided; threads outside 1 .. 1024.
    TypeError
        Prices that are not real numbers; a length or threads that is not
        an integer; an ``out`` that is not a float32 or float64 numpy
        array; a dtype other than those, or one out's contradicts.
    MemoryError
        Memory for the result or the computation's scratch (on any of the
        threads) that cannot be had; ``out`` may then hold some values.

    Examples
    --------
    >>> import numpy as np, qtv
    >>> high = np.array([10, 11, 12, 11, 13, 14, 13, 15], dtype=np.float32)
    >>> low = high - 1.5
    >>> qtv.qtv(high, low, length=3)
    array([       nan,        nan,        nan, 0.37037036, 0.33024693,
           0.55349797, 0.61899865, 0.4959991 ], dtype=float32)

    Two instruments (a column each) at two lengths: a block of columns per
    length.

    >>> qtv.qtv(np.column_stack([high, high * 2]), np.column_stack([low, low * 2]), [2, 3])[-1]
    array([0.48828125, 0.9765625 , 0.4959991 , 0.9919982 ], dtype=float32)

    DataFrames are paired by label, whatever the order of low's columns:

    >>> import pandas as pd
    >>> highs = pd.DataFrame({"A": high, "B": high * 2})
    >>> lows = pd.DataFrame({"B": low * 2, "A": low})
    >>> qtv.qtv(highs, lows, 3).iloc[-1]
    A    0.495999
    B    0.991998
    Name: 7, dtype: float32

    As doubles, the same values widened:

    >>> qtv.qtv(high, low, 3, dtype=np.float64)[-1] == qtv.qtv(high, low, 3)[-1]
    np.True_
    """
    if type(high) is np.ndarray and type(low) is np.ndarray and type(length) is int and threads is None and \
            dtype is None and high.size < _ONE_THREAD_BELOW:
        # Contiguous float32 arrays of one length too short for threads
        # (and out a writable one), a 32-bit length: the extension checks
        # and does all of it.  Anything else, errors included, takes the
        # way below.
        try:
            if out is None:
                return _compute_new(high, low, length)
            if type(out) is np.ndarray and out.dtype == np.float32:
                _compute(high, low, length, out)
                return out
        except (TypeError, ValueError):
            pass
    from . import _wide

    return _wide.qtv(high, low, length, out, threads, dtype)


def __getattr__(name: str) -> Any:
    # qtv.pandas, qtv.polars, qtv.dask and qtv.talipp import their library
    # when first used.
    if name in ("pandas", "polars", "dask", "talipp"):
        return importlib.import_module(f".{name}", __name__)
    raise AttributeError(f"module 'qtv' has no attribute '{name}'")
