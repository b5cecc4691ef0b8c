from typing import Optional

import numpy as np
import numpy.typing as npt

def compute(high: npt.NDArray[np.float32], low: npt.NDArray[np.float32], length: int, out: npt.NDArray[np.float32]) -> None:
    """The indicator over float32 arrays of one length, written into out where the module writes it."""

def compute_new(high: npt.NDArray[np.float32], low: npt.NDArray[np.float32], length: int) -> npt.NDArray[np.float32]:
    """The indicator over contiguous float32 arrays of one length, in a new array, NaN where no value is written."""

class Stream:
    """The indicator for a live feed, one bar at a time."""

    def __init__(self, length: int = 14) -> None: ...
    def update(self, high: float, low: float) -> Optional[float]:
        """Takes the newest bar's prices (as float32) and returns its value, or None before the first output bar."""
    @property
    def length(self) -> int: ...
    @property
    def bars(self) -> int: ...
