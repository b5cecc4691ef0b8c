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

import decimal
import importlib
import numbers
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


def _missing(value: Any) -> bool:
    """None, pandas' NA and NaT, and NaN: a missing price."""
    if value is None:
        return True
    if type(value).__name__ in ("NAType", "NaTType"):
        return True
    try:
        return bool(value != value)
    except (TypeError, ArithmeticError):  # a signalling decimal NaN
        return isinstance(value, decimal.Decimal) and value.is_nan()


def _price(value: Any, name: str) -> float:
    """One price as a float: a real number (a Decimal, numpy's and Python's
    numbers), or a missing one as NaN."""
    if _missing(value):
        return float("nan")
    if isinstance(value, (str, bytes, bool, np.bool_)) or not isinstance(value, (numbers.Real, decimal.Decimal)):
        raise TypeError(f"{name} must hold real numbers, not {type(value).__name__}")
    return float(value)


def _real(array: np.ndarray, name: str) -> np.ndarray:
    """An array of prices as numbers: objects one by one (missing values
    NaN), real dtypes as they are."""
    if array.dtype.kind == "O":
        return np.fromiter((_price(v, name) for v in array.ravel()), dtype=np.float64, count=array.size).reshape(array.shape)
    if array.dtype.kind not in "fiub" or array.dtype.kind == "b":
        raise TypeError(f"{name} must hold real numbers, not {array.dtype}")
    return array


def _from_library(values: Any, name: str) -> Any:
    """A pandas or Polars Series or frame as numpy, missing values NaN; any
    other value as it is."""
    module = type(values).__module__.split(".")[0]
    if module == "pandas":
        import pandas

        if isinstance(values, pandas.DataFrame):
            return np.column_stack([_from_library(values.iloc[:, k], name) for k in range(values.shape[1])]) \
                if values.shape[1] else np.empty((values.shape[0], 0), dtype=np.float32)
        dtype = values.dtype
        if isinstance(dtype, np.dtype) and dtype.kind != "O":
            return values.to_numpy()
        if dtype == object:
            return values.to_numpy(dtype=object)
        if pandas.api.types.is_numeric_dtype(dtype) and not pandas.api.types.is_bool_dtype(dtype) or "decimal" in str(dtype):
            # Nullable and pyarrow-backed numbers, decimals among them.
            return values.to_numpy(dtype=np.float64, na_value=np.nan)
        raise TypeError(f"{name} must hold real numbers, not {dtype}")
    if module == "polars":
        import polars

        if isinstance(values, polars.DataFrame):
            return np.column_stack([_from_library(values.to_series(k), name) for k in range(values.width)])
        if not (values.dtype.is_numeric() or values.dtype == polars.Null):
            raise TypeError(f"{name} must hold real numbers, not {values.dtype}")
        # Nulls, decimals: as doubles, nulls NaN.
        return values.cast(polars.Float64).to_numpy()
    return values


def _prices(values: Any, name: str, ndim: Optional[int] = 1) -> np.ndarray:
    """values as a contiguous float32 array: the array itself where it is
    one, else converted once, rounding to the nearest float (beyond the
    float range an infinity of the same sign, as the module narrows).  ndim:
    1, 2 (a column per instrument, Fortran order) or None for either."""
    array = np.asarray(_from_library(values, name))
    if ndim is not None and array.ndim != ndim or array.ndim not in (1, 2):
        wanted = "one-dimensional" if ndim == 1 else "two-dimensional" if ndim == 2 else "one- or two-dimensional"
        raise ValueError(f"{name} must be {wanted}, not of shape {array.shape}")
    array = _real(array, name)
    if array.shape[0] > _INT32_MAX:
        raise ValueError(f"{name} has {array.shape[0]} bars, more than a 32-bit count holds")
    with np.errstate(over="ignore"):
        if array.ndim == 1:
            return np.ascontiguousarray(array, dtype=np.float32)
        return np.asfortranarray(array, dtype=np.float32)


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
        value = stream.revise(high, low)    # the same bar, its prices changed

    update(high, low) takes the newest bar's prices (rounded to float32, as
    a host's float array holds them; None, pandas' NA or NaN a missing one)
    and returns the value that qtv.qtv over the whole history so far gives
    that bar, bit for bit, or None where it gives NaN.  revise(high, low)
    replaces the newest bar's prices, for a bar still forming, and returns
    its value as update would have: after any revisions the values are those
    of the history with each bar's last prices.  reset() goes back to no
    bars; Stream.from_history(high, low, length) starts from a stored
    history in one native pass.

    An update or a revision costs O(1) whatever the length, and allocates
    nothing: from length 32 on the window is decided by a rigorous bound
    from running sums, as the whole-history call's certified window does,
    and summed literally (O(length)) only where the bound leaves the float
    open.  copy.copy, copy.deepcopy and pickle (every protocol) keep the
    whole state, so that the copy continues with the same bits; a pickled
    state from another build, or damaged, is refused with a ValueError.
    length: a 32-bit integer, as for qtv.qtv.
    """

    def __init__(self, length: int = 14) -> None:
        super().__init__(_length(length))

    @classmethod
    def from_history(cls, high: Any, low: Any, length: int = 14) -> "Stream":
        """The stream after the bars of a whole history, oldest first, in one
        native pass: the same state as updating with them one by one."""
        high_values = _prices(high, "high")
        low_values = _prices(low, "low")
        if high_values.shape[0] != low_values.shape[0]:
            raise ValueError(f"high has {high_values.shape[0]} bars, low {low_values.shape[0]}")
        started = _core.Stream._from_history(high_values, low_values, _length(length))
        stream = cls.__new__(cls)
        stream.__setstate__(started)
        return stream

    def __reduce__(self) -> tuple:
        return (_restored, (self.__getstate__(),))

    def __copy__(self) -> "Stream":
        copy = type(self).__new__(type(self))
        copy.__setstate__(self)
        return copy

    def __deepcopy__(self, memo: dict) -> "Stream":
        return self.__copy__()

    def __repr__(self) -> str:
        return f"qtv.Stream(length={self.length}, bars={self.bars})"


def _restored(state: bytes) -> Stream:
    """A Stream from its pickled state."""
    stream = Stream.__new__(Stream)
    stream.__setstate__(state)
    return stream


def _module_of(value: Any) -> str:
    return type(value).__module__.split(".")[0]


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
    from . import _many

    lengths, single = _many.lengths_of(length)
    high_values = _prices(high, "high", None)
    low_values = _prices(low, "low", None)
    if high_values.shape != low_values.shape:
        if high_values.ndim == low_values.ndim == 1:
            raise ValueError(f"high has {high_values.shape[0]} bars, low {low_values.shape[0]}")
        raise ValueError(f"high has shape {high_values.shape}, low {low_values.shape}")
    module = _module_of(high)
    if module == "pandas" and _module_of(low) == "pandas" and not high.index.equals(low.index):
        raise ValueError("high and low have different indexes")
    bars = high_values.shape[0]
    columns = 1 if high_values.ndim == 1 else high_values.shape[1]
    wide = high_values.ndim == 2 or not single
    shape = (bars,) if not wide else (bars, lengths.shape[0] * columns)
    if out is not None:
        _check_out(out, shape)
    polars_nulls = module == "polars" and out is None
    if not wide:
        if out is None and not polars_nulls:
            result = _compute_new(high_values, low_values, int(lengths[0]))
            mask = None
        else:
            result, mask = _one(high_values, low_values, int(lengths[0]), out, polars_nulls)
    else:
        result, mask = _many_histories(high_values, low_values, lengths, columns, out, polars_nulls, threads)
    return _wrap(result, mask, high, module, lengths, single, columns, wide)


def _check_out(out: Any, shape: tuple) -> None:
    if not isinstance(out, np.ndarray):
        raise TypeError(f"out must be a numpy array, not {type(out).__name__}")
    if out.dtype != np.float32:
        raise TypeError(f"out must be float32, not {out.dtype}")
    if out.shape != shape:
        raise ValueError(f"out has shape {out.shape}, the result {shape}")
    if not out.flags.writeable:
        raise ValueError("out is read-only")
    if out.ndim == 1 and not out.flags.c_contiguous:
        raise ValueError("out must be contiguous")


def _one(high: np.ndarray, low: np.ndarray, length: int, out: Optional[np.ndarray], nulls: bool):
    if out is not None:
        _compute(high, low, length, out)
        return out, None
    from . import _many

    values, mask = _many.compute(high, low, np.array([0, high.shape[0]], dtype=np.int64),
                                 np.array([length], dtype=np.int32), 1, written=nulls)
    return values[0], (mask[0] if mask is not None else None)


def _many_histories(high: np.ndarray, low: np.ndarray, lengths: np.ndarray, columns: int,
                    out: Optional[np.ndarray], nulls: bool, threads: Optional[int]):
    """Each column a history, end to end (a Fortran-order array's columns
    are), at each length; the result (bars, lengths x columns) in Fortran
    order, a view of one row per length of all columns."""
    from . import _many

    bars = high.shape[0]
    flat_high = high.ravel(order="F")
    flat_low = low.ravel(order="F")
    offsets = np.arange(0, bars * columns + 1, max(bars, 1), dtype=np.int64)[: columns + 1]
    if bars == 0:
        offsets = np.zeros(columns + 1, dtype=np.int64)
    values, mask = _many.compute(flat_high, flat_low, offsets, lengths, threads, written=nulls or out is not None)
    result = values.reshape(lengths.shape[0] * columns, bars).T
    written = mask.reshape(lengths.shape[0] * columns, bars).T if mask is not None else None
    if out is not None:
        np.copyto(out, result, where=written)
        return out, None
    return result, written


def _wrap(result: np.ndarray, mask: Optional[np.ndarray], high: Any, module: str, lengths: np.ndarray,
          single: bool, columns: int, wide: bool) -> Any:
    if module == "pandas":
        import pandas

        if not wide:
            return pandas.Series(result, index=high.index, name="qtv", copy=False)
        names = high.columns if isinstance(high, pandas.DataFrame) else None
        if single:
            return pandas.DataFrame(result, index=high.index, columns=names, copy=False)
        grid = pandas.Index(lengths.tolist(), name="length")
        if names is None:
            labels = grid
        else:
            labels = pandas.MultiIndex.from_product([grid, names], names=["length"] + list(names.names))
        return pandas.DataFrame(result, index=high.index, columns=labels, copy=False)
    if module == "polars":
        import polars

        def column(values: np.ndarray, written: Optional[np.ndarray], name: str) -> polars.Series:
            # Bars without a value are null; a NaN the computation gives
            # stays a NaN.
            data = values if written is None else np.ma.masked_array(values, ~written)
            return polars.Series(name, data, dtype=polars.Float32, nan_to_null=False)

        if not wide:
            return column(result, mask, "qtv")
        names = high.columns if isinstance(high, polars.DataFrame) else ["qtv"]
        labels = [f"{n}" if single else f"{n}_{l}" for l in lengths.tolist() for n in names]
        return polars.DataFrame([column(result[:, j], None if mask is None else mask[:, j], labels[j])
                                 for j in range(result.shape[1])])
    return result


def __getattr__(name: str) -> Any:
    # qtv.pandas, qtv.polars and qtv.dask import their library when first used.
    if name in ("pandas", "polars", "dask"):
        return importlib.import_module(f".{name}", __name__)
    raise AttributeError(f"module 'qtv' has no attribute '{name}'")
