"""The module itself, loaded with ctypes from the C++ build the way any host
loads it: what every value of the package is held against."""

from __future__ import annotations

import ctypes
import os
import pathlib
import sys

import numpy as np
import pytest

sys.path.insert(0, str(pathlib.Path(__file__).parent))

_ROOT = pathlib.Path(__file__).resolve().parents[2]
_MODULE = pathlib.Path(os.environ.get("QTV_MODULE", _ROOT / "build" / "linux" / "libQTV.so"))

# Unwritten elements hold this quiet NaN, which the module never produces.
UNWRITTEN = np.uint32(0x7FE5A5A5).view(np.float32)


class Module:
    def __init__(self, path: pathlib.Path) -> None:
        self.library = ctypes.CDLL(str(path))
        self.function = self.library.QTV
        pointer = ctypes.POINTER(ctypes.c_float)
        self.function.argtypes = [pointer, pointer, ctypes.c_int32, ctypes.c_int32, pointer]
        self.function.restype = None

    def __call__(self, high: np.ndarray, low: np.ndarray, length: int, output: np.ndarray | None = None) -> np.ndarray:
        """The module's output over high and low, unwritten bars holding
        UNWRITTEN (or what output held)."""
        high = np.ascontiguousarray(high, dtype=np.float32)
        low = np.ascontiguousarray(low, dtype=np.float32)
        if output is None:
            output = np.full(high.shape[0], UNWRITTEN, dtype=np.float32)
        pointer = ctypes.POINTER(ctypes.c_float)
        self.function(high.ctypes.data_as(pointer), low.ctypes.data_as(pointer), length, high.shape[0],
                      output.ctypes.data_as(pointer))
        return output


@pytest.fixture(scope="session")
def module() -> Module:
    if not _MODULE.exists():
        pytest.fail(f"the module is not built: {_MODULE} (set QTV_MODULE)")
    return Module(_MODULE)


def same_bits(a: np.ndarray, b: np.ndarray) -> bool:
    a = np.asarray(a, dtype=np.float32)
    b = np.asarray(b, dtype=np.float32)
    return a.shape == b.shape and np.array_equal(a.view(np.uint32), b.view(np.uint32))


def with_nan_for_unwritten(values: np.ndarray) -> np.ndarray:
    """The module's output as the package gives it: NaN where not written."""
    values = values.copy()
    values[values.view(np.uint32) == UNWRITTEN.view(np.uint32)] = np.nan
    return values
