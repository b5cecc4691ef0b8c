"""qtv.qtv beyond its common call: prices of every kind, two-dimensional
prices (a column per instrument, frames paired by label), grids of
lengths, out=, and the result in the input's kind (numpy, pandas,
Polars)."""

from __future__ import annotations

from typing import Any, Optional

import numpy as np

from . import _core, _frame, _many
from ._core import compute as _compute
from ._core import compute_new as _compute_new
from ._prices import DTYPES
from ._prices import dtype_of as _dtype_of
from ._prices import prices as _prices


def _module_of(value: Any) -> str:
    return type(value).__module__.split(".")[0]


def _labels(values: Any, module: str) -> Optional[list]:
    """The column labels of a pandas or Polars DataFrame, else None."""
    if module == "pandas":
        import pandas

        return list(values.columns) if isinstance(values, pandas.DataFrame) else None
    if module == "polars":
        import polars

        return list(values.columns) if isinstance(values, polars.DataFrame) else None
    return None


def _paired_low(high: Any, low: Any, module: str) -> Any:
    """low with its columns in the order of high's labels, where both are
    frames: columns are paired by label, never by place."""
    high_labels, low_labels = _labels(high, module), _labels(low, _module_of(low))
    if high_labels is None or low_labels is None:
        return low
    positions = _frame.paired(high_labels, low_labels, "columns")
    if positions is None:
        return low
    if _module_of(low) == "pandas":
        return low.iloc[:, positions]
    return low.select([low.columns[k] for k in positions])


def qtv(high: Any, low: Any, length: Any, out: Optional[np.ndarray], threads: Optional[int],
        dtype: Any = None) -> Any:
    """qtv.qtv for every input (the public function's docstring says what)."""
    _many.threads_of(threads)
    if out is not None and not isinstance(out, np.ndarray):
        raise TypeError(f"out must be a numpy array, not {type(out).__name__}")
    dtype = _dtype_of(dtype, out)
    module = _module_of(high)
    low = _paired_low(high, low, module)
    lengths, single = _many.lengths_of(length)
    high_values = _prices(high, "high", None, wide_doubles=True)
    low_values = _prices(low, "low", None, wide_doubles=True)
    if high_values.shape != low_values.shape:
        if high_values.ndim == low_values.ndim == 1:
            raise ValueError(f"high has {high_values.shape[0]} bars, low {low_values.shape[0]}")
        raise ValueError(f"high has shape {high_values.shape}, low {low_values.shape}")
    if module == "pandas" and _module_of(low) == "pandas" and not high.index.equals(low.index):
        raise ValueError("high and low have different indexes")
    bars = high_values.shape[0]
    columns = 1 if high_values.ndim == 1 else high_values.shape[1]
    wide = high_values.ndim == 2 or not single
    shape = (bars,) if not wide else (bars, lengths.shape[0] * columns)
    if out is not None:
        _check_out(out, shape)
    polars_nulls = module == "polars" and out is None
    if high_values.dtype != low_values.dtype or not wide:
        # One dtype for both (the wide call's), and floats for the rest.
        high_values, low_values = _floats(high_values), _floats(low_values)
    if not wide:
        result, mask = _one(high_values, low_values, int(lengths[0]), out, polars_nulls, threads)
    else:
        result, mask = _many_histories(high_values, low_values, lengths, columns, out, polars_nulls, threads)
    if out is None and dtype != result.dtype:
        result = result.astype(dtype)
    return _wrap(result, mask, high, module, lengths, single, columns, wide)



def _floats(values: np.ndarray) -> np.ndarray:
    """Prices as float32, doubles rounded to the nearest float."""
    if values.dtype == np.float32:
        return values
    with np.errstate(over="ignore"):
        return np.asarray(values, dtype=np.float32, order="K")


def _check_out(out: Any, shape: tuple) -> None:
    if not isinstance(out, np.ndarray):
        raise TypeError(f"out must be a numpy array, not {type(out).__name__}")
    if out.dtype not in DTYPES:
        raise TypeError(f"out must be float32 or float64, not {out.dtype}")
    if out.shape != shape:
        raise ValueError(f"out has shape {out.shape}, the result {shape}")
    if not out.flags.writeable:
        raise ValueError("out is read-only")
    if out.ndim == 1 and not out.flags.c_contiguous:
        raise ValueError("out must be contiguous")


def _one(high: np.ndarray, low: np.ndarray, length: int, out: Optional[np.ndarray], nulls: bool,
         threads: Optional[int]):
    """One history: one call of the computation, or where it is long
    enough to pay for threads, segments of it on several (the same bits)."""
    bars = high.shape[0]
    count = _many.threads_for(threads, bars)
    into = out is not None and out.dtype == np.float32
    if into and (count == 1 or np.may_share_memory(out, high) or np.may_share_memory(out, low)):
        # Over the prices, one call: each bar reads its prices before it
        # writes its output, in bar order, as the module's rule has it.
        _compute(high, low, length, out)
        return out, None
    if out is None and not nulls and count == 1:
        return _compute_new(high, low, length), None
    offsets = np.array([0, bars], dtype=np.int64)
    if into:
        _many.compute(high, low, offsets, np.array([length], dtype=np.int32), count, out=out.reshape(1, bars))
        return out, None
    values, mask = _many.compute(high, low, offsets, np.array([length], dtype=np.int32), count,
                                 written=nulls or out is not None)
    if out is not None:
        # Widened where written, after every price is read: the values
        # come whole from the computation first.
        np.copyto(out, values[0], where=mask[0])
        return out, None
    return values[0], (mask[0] if mask is not None else None)


def _many_histories(high: np.ndarray, low: np.ndarray, lengths: np.ndarray, columns: int,
                    out: Optional[np.ndarray], nulls: bool, threads: Optional[int]):
    """Each column a history at each length, read where it lies in either
    order (or any strides: the native side copies a block of columns at a
    time where a column's bars are not one after the other); the result
    (bars, lengths x columns), a new one in Fortran order."""
    bars = high.shape[0]
    high, low = high.reshape(bars, columns), low.reshape(bars, columns)
    if out is not None and out.dtype == np.float32 and (np.may_share_memory(out, high) or np.may_share_memory(out, low)):
        # Prices whose columns are not contiguous (or doubles) are read
        # whole before anything is written, as those that need a
        # conversion are.
        high, low = np.asfortranarray(_floats(high)), np.asfortranarray(_floats(low))
        if np.may_share_memory(out, high) or np.may_share_memory(out, low):
            return _in_place(high, low, lengths, columns, out), None
    # A float32 out= takes the values where they are written; a float64 one
    # gets them widened from a new result, bar by bar where written.
    into = out if out is not None and out.dtype == np.float32 else None
    result = into if into is not None else np.empty((bars, lengths.shape[0] * columns), dtype=np.float32, order="F")
    widened = out is not None and into is None
    written = np.empty(result.shape, dtype=np.uint8, order="F") if nulls or widened else None
    _core.compute_wide(high, low, lengths, result, written, into is None,
                       _many.threads_for(threads, bars * columns * lengths.shape[0]))
    written = written.view(bool) if written is not None else None
    if widened:
        np.copyto(out, result, where=written)
        return out, None
    return result, written


def _in_place(high: np.ndarray, low: np.ndarray, lengths: np.ndarray, columns: int, out: np.ndarray) -> np.ndarray:
    """out over the prices it overlaps, by the module's rule: each history
    (the lengths in turn, each a block of the columns in order) one call of
    the computation on the memory itself, so that each bar reads its prices
    before it writes its output, in bar order, as one-dimensional out= has
    it.  Only a column of out that is contiguous can be written so."""
    if out.shape[0] > 1 and not out.flags.f_contiguous:
        raise ValueError("out overlaps high or low: it must then be in Fortran order (each column contiguous), "
                         "so that each history is written bar by bar as the module writes one")
    for g, length in enumerate(lengths.tolist()):
        for k in range(columns):
            _compute(high[:, k], low[:, k], int(length), out[:, g * columns + k])
    return out


def _wrap(result: np.ndarray, mask: Optional[np.ndarray], high: Any, module: str, lengths: np.ndarray,
          single: bool, columns: int, wide: bool) -> Any:
    float64 = result.dtype == np.float64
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
            return polars.Series(name, data, dtype=polars.Float64 if float64 else polars.Float32, nan_to_null=False)

        if not wide:
            return column(result, mask, "qtv")
        names = high.columns if isinstance(high, polars.DataFrame) else ["qtv"]
        labels = [f"{n}" if single else f"{n}_{l}" for l in lengths.tolist() for n in names]
        return polars.DataFrame([column(result[:, j], None if mask is None else mask[:, j], labels[j])
                                 for j in range(result.shape[1])])
    return result
