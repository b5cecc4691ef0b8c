"""Prices and lengths as the computation takes them: float32 arrays (a
host's float array), missing prices NaN, out-of-range prices infinities,
and 32-bit lengths; from numpy (masked arrays too), pandas, Polars, lists
and single numbers alike."""

from __future__ import annotations

import decimal
import numbers
import operator
from typing import Any, Optional

import numpy as np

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
    numbers; beyond the double range an infinity of its sign, as
    Stream.update takes it), or a missing one as NaN."""
    if _missing(value):
        return float("nan")
    if isinstance(value, (str, bytes, bool, np.bool_)) or not isinstance(value, (numbers.Real, decimal.Decimal)):
        raise TypeError(f"{name} must hold real numbers, not {type(value).__name__}")
    try:
        return float(value)
    except OverflowError:
        return float("inf") if value > 0 else float("-inf")


def _real(array: np.ndarray, name: str) -> np.ndarray:
    """An array of prices as numbers: objects one by one (missing values
    NaN), real dtypes as they are."""
    if array.dtype.kind == "O":
        return np.fromiter((_price(v, name) for v in array.ravel()), dtype=np.float64, count=array.size).reshape(array.shape)
    if array.dtype.kind not in "fiub" or array.dtype.kind == "b":
        raise TypeError(f"{name} must hold real numbers, not {array.dtype}")
    return array


def _from_library(values: Any, name: str) -> Any:
    """A pandas or Polars Series or frame, or a numpy masked array, as
    numpy, missing values (masked bars) NaN; any other value as it is."""
    if isinstance(values, np.ma.MaskedArray):
        data = _real(np.asarray(values.data), name)
        if not np.ma.is_masked(values):
            return data
        # Rounded once, as the unmasked bars would be: doubles kept until
        # the conversion to float32, integers rounded to float32 directly.
        with np.errstate(over="ignore"):
            filled = data.astype(data.dtype if data.dtype.kind == "f" and data.dtype.itemsize >= 4 else np.float32)
        filled[np.ma.getmaskarray(values)] = np.nan
        return filled
    module = type(values).__module__.split(".")[0]
    if module == "pandas":
        import pandas

        if isinstance(values, pandas.DataFrame):
            if not values.shape[1]:
                return np.empty((values.shape[0], 0), dtype=np.float32)
            kinds = values.dtypes
            if isinstance(kinds.iloc[0], np.dtype) and kinds.iloc[0].kind in "fiu" and (kinds == kinds.iloc[0]).all():
                # One numeric dtype throughout: the frame's own values, as
                # each column's would be, in one array (its block as it
                # lies, where the frame keeps one).
                return values.to_numpy()
            return np.column_stack([_from_library(values.iloc[:, k], name) for k in range(values.shape[1])])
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
            if not values.width:
                return np.empty((values.height, 0), dtype=np.float32)
            if all(dtype in (polars.Float32, polars.Float64) for dtype in values.dtypes):
                # Floats throughout: the frame's values in one array (in
                # Fortran order, nulls NaN), as each column's would be.
                return values.to_numpy()
            return np.column_stack([_from_library(values.to_series(k), name) for k in range(values.width)])
        if not (values.dtype.is_numeric() or values.dtype == polars.Null):
            raise TypeError(f"{name} must hold real numbers, not {values.dtype}")
        # Nulls, decimals: as doubles, nulls NaN.
        return values.cast(polars.Float64).to_numpy()
    return values


def prices(values: Any, name: str, ndim: Optional[int] = 1, wide_doubles: bool = False) -> np.ndarray:
    """values as a contiguous float32 array: the array itself where it is
    one, else converted once, rounding to the nearest float (beyond the
    float range an infinity of the same sign, as the module narrows).  ndim:
    1, 2 (a column per instrument, in either order or any strides) or None
    for either.  wide_doubles: two-dimensional float64 prices as they are
    (the wide call rounds them as it reads them)."""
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
        # Kept in its layout (the wide call reads any strides): copied only
        # to convert, or where it is not aligned for its floats.
        keep = wide_doubles and array.dtype == np.float64
        array = np.asarray(array, dtype=np.float64 if keep else np.float32, order="K")
        return array if array.flags.aligned else array.copy(order="K")


# The dtypes of results: the module's float32, or its floats widened
# exactly to float64 (every float32 is a double).
DTYPES = (np.dtype(np.float32), np.dtype(np.float64))


def dtype_of(dtype: Any, out: Any = None) -> np.dtype:
    """The result's dtype: float32 by default (or out's, where out is a
    float32 or float64 array), or float64 where asked; any other, or one
    that out's contradicts, a TypeError."""
    out_dtype = out.dtype if isinstance(out, np.ndarray) else None
    if dtype is None:
        # (np.dtype(None) is float64: None must not reach a comparison.)
        return out_dtype if out_dtype is not None and out_dtype in DTYPES else DTYPES[0]
    if type(dtype).__module__.split(".")[0] == "polars":
        dtype = str(dtype).lower()
    try:
        wanted = np.dtype(dtype)
    except TypeError:
        raise TypeError(f"dtype must be float32 or float64, not {dtype!r}") from None
    if wanted not in DTYPES:
        raise TypeError(f"dtype must be float32 or float64, not {wanted}")
    if out_dtype is not None and out_dtype != wanted:
        raise TypeError(f"out is {out_dtype}, dtype {wanted}: they must agree")
    return wanted


def lookback(length: Any) -> int:
    """The first bar the module writes at this length: max(1, length)."""
    return max(1, length_of(length))


def length_of(length: Any) -> int:
    if isinstance(length, (bool, np.bool_)):
        raise TypeError("length must be an integer, not a bool")
    try:
        value = operator.index(length)
    except TypeError:
        raise TypeError(f"length must be an integer, not {type(length).__name__}") from None
    if not _INT32_MIN <= value <= _INT32_MAX:
        raise ValueError(f"length {value} is outside 32 bits")
    return value


