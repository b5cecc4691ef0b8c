"""Price series for the Python suite, each stressing one property of the
computation, made by a small fixed generator (splitmix64), as the C++
suite's series are; and the case table."""

from __future__ import annotations

import math
import struct

import numpy as np

FLT_MAX = float(np.finfo(np.float32).max)
FLT_TRUE_MIN = float(np.finfo(np.float32).smallest_subnormal)
_MASK = (1 << 64) - 1


class _Generator:
    def __init__(self, seed: int) -> None:
        self.state = seed & _MASK

    def next(self) -> int:
        self.state = (self.state + 0x9E3779B97F4A7C15) & _MASK
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & _MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & _MASK
        return z ^ (z >> 31)

    def uniform(self) -> float:
        return (self.next() >> 11) * 2.0**-53


KINDS = [
    "constant",  # no movement: every output is 0.0
    "rising",  # rising highs, steady lows: positive outputs
    "falling",  # falling lows, steady highs: negative outputs
    "zigzag",  # alternating bars: the window sums cancel to rounding level
    "random_walk",
    "ties",  # upward move equal to the downward move
    "inside",  # both moves negative
    "with_nan",  # NaN prices scattered through a walk
    "with_infinity",  # infinite prices
    "huge",  # prices near the float limit: moves beyond it
    "subnormal",  # prices in the subnormal range
    "wild",  # random bit patterns: every exponent, NaN, infinity
    "tiled",  # 50 bars of a walk over and over: exactly periodic, so that two starts may never meet
    "flat_stretch",  # bars 3,000 .. 5,999 of every 6,000 stand still: pure decay keeps two starts apart
    "octaves",  # leaps to three times the walk's prices and back: differences float cannot hold exactly
]


def make_series(kind: str, count: int) -> tuple[np.ndarray, np.ndarray]:
    """count bars of the given kind as float32 high and low arrays."""
    random = _Generator(0x51ED5EED0000 + KINDS.index(kind))
    high: list[float] = []
    low: list[float] = []

    def walk(count: int = count) -> None:
        mid = 100.0
        for _ in range(count):
            mid += (random.uniform() + random.uniform() + random.uniform() - 1.5) * 0.8
            half = 0.25 + random.uniform() * 1.5
            high.append(mid + half)
            low.append(mid - half)

    if kind == "constant":
        high, low = [101.5] * count, [99.25] * count
    elif kind == "rising":
        high, low = [100.0 + 0.25 * i for i in range(count)], [90.0] * count
    elif kind == "falling":
        high, low = [110.0] * count, [100.0 - 0.25 * i for i in range(count)]
    elif kind == "zigzag":
        for i in range(count):
            mid = 100.75 if i % 2 else 100.0
            high.append(mid + 1.0)
            low.append(mid - 1.0)
    elif kind == "random_walk":
        walk()
    elif kind == "ties":
        for i in range(count):
            half = 1.0 + 0.25 * (i % 5)
            high.append(100.0 + half)
            low.append(100.0 - half)
    elif kind == "inside":
        for i in range(count):
            half = 10.0 - (i % 8)
            high.append(100.0 + half + 0.125 * (i % 3))
            low.append(100.0 - half)
    elif kind == "with_nan":
        walk()
        for i in range(count):
            u = random.uniform()
            if u < 0.04:
                high[i] = math.nan
            elif u < 0.08:
                low[i] = math.nan
    elif kind == "with_infinity":
        walk()
        for i in range(count):
            u = random.uniform()
            prices = high if u < 0.5 else low
            if u < 0.03 or 0.5 <= u < 0.53:
                prices[i] = math.inf
            elif 0.03 <= u < 0.06 or 0.53 <= u < 0.56:
                prices[i] = -math.inf
    elif kind == "huge":
        for _ in range(count):
            high.append(FLT_MAX * (1.0 - random.uniform() * 0.5))
            low.append(-FLT_MAX * (1.0 - random.uniform() * 0.5))
    elif kind == "subnormal":
        for _ in range(count):
            h = FLT_TRUE_MIN * math.floor(random.uniform() * 2**22)
            high.append(h)
            low.append(h - FLT_TRUE_MIN * math.floor(random.uniform() * 2**20))
    elif kind == "wild":
        bits = [random.next() for _ in range(count)]
        high = [struct.unpack("<f", struct.pack("<I", b & 0xFFFFFFFF))[0] for b in bits]
        low = [struct.unpack("<f", struct.pack("<I", b >> 32))[0] for b in bits]
    elif kind == "tiled":
        walk(50)
        high, low = [high[i % 50] for i in range(count)], [low[i % 50] for i in range(count)]
    elif kind == "flat_stretch":
        walk()
        for i in range(1, count):
            if i % 6000 >= 3000:
                high[i], low[i] = high[i - 1], low[i - 1]
    elif kind == "octaves":
        walk()
        for i in range(count):
            if 200 <= i % 700 < 300 or i % 20 == 7:
                high[i] *= 3.0
                low[i] *= 3.0
    else:
        raise ValueError(kind)
    with np.errstate(over="ignore", invalid="ignore"):
        return np.array(high, dtype=np.float32), np.array(low, dtype=np.float32)


def case_table() -> list[tuple[str, int, int]]:
    """(kind, length, bar_count): every kind at short and long lengths, long
    cancelling windows, histories of several chunks, and the argument
    edges."""
    cases = [(kind, length, 301) for kind in KINDS for length in (1, 2, 3, 14, 50)]
    cases += [("zigzag", 100, 2500), ("zigzag", 501, 11000), ("random_walk", 14, 9707), ("with_nan", 14, 12111)]
    cases += [("random_walk", length, bars) for bars in (0, 1, 2, 3) for length in (-(2**31), -1, 0, 1, 2, 3, 2**31 - 1)]
    cases += [("random_walk", length, 40) for length in (-100, 0, 39, 40, 41, 1000)]
    return cases
