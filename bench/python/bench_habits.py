"""The habits other indicator libraries taught, against the functions they
call: the pandas accessor against qtv.pandas.qtv, the Polars namespaces
against qtv.polars.qtv, Stream.extend against one qtv.qtv call (a new
feed) and against updates (a feed with bars), float64 against float32, and
Polars' .over against by=.  Ratios within one run; each time the fastest
of several rounds, the rounds of the two sides interleaved.

    build/python/venv/bin/python bench/python/bench_habits.py
"""

from __future__ import annotations

import time

import numpy as np
import pandas as pd
import polars as pl

import qtv
import qtv.pandas
import qtv.polars
from machine import cpu


def fastest_pair(first, second, rounds: int = 15) -> tuple:
    """The fastest of rounds runs of each, interleaved so that the
    machine's other work falls on both alike."""
    best = [float("inf"), float("inf")]
    for _ in range(rounds):
        for k, function in enumerate((first, second)):
            start = time.perf_counter()
            function()
            best[k] = min(best[k], time.perf_counter() - start)
    return best[0], best[1]


def line(name: str, ours: float, theirs: float, against: str) -> None:
    print(f"{name:58s} {ours * 1e3:9.2f} ms  {against:34s} {theirs * 1e3:9.2f} ms  {ours / theirs:5.3f}x")


def panel(instruments: int, bars: int, seed: int = 5) -> pd.DataFrame:
    """Instruments interleaved bar by bar, the usual panel layout."""
    rng = np.random.default_rng(seed)
    mid = 100 + rng.standard_normal((bars, instruments)).cumsum(axis=0)
    half = 0.5 + rng.random((bars, instruments))
    return pd.DataFrame({
        "symbol": np.tile(np.array([f"S{k:04d}" for k in range(instruments)]), bars),
        "bar": np.repeat(np.arange(bars), instruments),
        "high": (mid + half).ravel(), "low": (mid - half).ravel(),
    })


def main() -> None:
    print(f"qtv habits; {cpu()}")
    frame = panel(500, 5000)
    line("accessor frame.qtv(by=, order=), 2.5 M rows",
         *fastest_pair(lambda: frame.qtv(by="symbol", order="bar"),
                       lambda: qtv.pandas.qtv(frame, by="symbol", order="bar")), "qtv.pandas.qtv")
    line("accessor, a grid of 3 lengths",
         *fastest_pair(lambda: frame.qtv(length=[10, 14, 20], by="symbol", order="bar"),
                       lambda: qtv.pandas.qtv(frame, length=[10, 14, 20], by="symbol", order="bar")),
         "qtv.pandas.qtv")
    bars = pl.from_pandas(frame)
    line("namespace DataFrame.qtv(by=, order=), 2.5 M rows",
         *fastest_pair(lambda: bars.qtv(by="symbol", order="bar"),
                       lambda: bars.with_columns(qtv.polars.qtv(by="symbol", order="bar"))),
         "with_columns(qtv.polars.qtv)")
    line("namespace LazyFrame.qtv(by=, order=)",
         *fastest_pair(lambda: bars.lazy().qtv(by="symbol", order="bar").collect(),
                       lambda: bars.lazy().with_columns(qtv.polars.qtv(by="symbol", order="bar")).collect()),
         "with_columns(qtv.polars.qtv)")
    line("namespace pl.col(\"high\").qtv(pl.col(\"low\"), by=)",
         *fastest_pair(lambda: bars.select(pl.col("high").qtv(pl.col("low"), by="symbol", order="bar")),
                       lambda: bars.select(qtv.polars.qtv("high", "low", by="symbol", order="bar"))),
         "select(qtv.polars.qtv)")
    for instruments, length in ((500, 5000), (5000, 500)):
        ordered = pl.from_pandas(panel(instruments, length)).sort("symbol", "bar")
        over = lambda: ordered.with_columns(qtv.polars.qtv().over("symbol"))  # noqa: E731
        by = lambda: ordered.with_columns(qtv.polars.qtv(by="symbol", order="bar"))  # noqa: E731
        line(f".over(\"symbol\"), {instruments} instruments x {length} bars, sorted",
             *fastest_pair(over, by, rounds=3), "by=\"symbol\", order=\"bar\"")

    rng = np.random.default_rng(2)
    mid = 100 + rng.standard_normal(1_000_000).cumsum() * 0.3
    high, low = (mid + 0.7).astype(np.float32), (mid - 0.7).astype(np.float32)
    for length in (14, 500):
        line(f"Stream({length}).extend, 1,000,000 bars (a new feed)",
             *fastest_pair(lambda: qtv.Stream(length).extend(high, low), lambda: qtv.qtv(high, low, length)),
             "qtv.qtv")

        def both():
            qtv.qtv(high, low, length)
            qtv.Stream.from_history(high, low, length)

        line(f"  the same", *fastest_pair(lambda: qtv.Stream(length).extend(high, low), both),
             "qtv.qtv, then Stream.from_history")
    started = qtv.Stream.from_history(high[:1000], low[:1000], 14)
    tail_high, tail_low = high[:100_000], low[:100_000]
    extend = lambda: qtv.Stream.__copy__(started).extend(tail_high, tail_low)  # noqa: E731

    def updates():
        stream = qtv.Stream.__copy__(started)
        update = stream.update
        for h, l in zip(tail_high.tolist(), tail_low.tolist()):
            update(h, l)

    line("extend of a feed with bars, 100,000 bars", *fastest_pair(extend, updates, rounds=5), "update a bar")
    line("  the same", *fastest_pair(extend, lambda: qtv.qtv(tail_high, tail_low, 14)), "qtv.qtv over them")
    line("qtv.qtv(dtype=float64), 1,000,000 bars",
         *fastest_pair(lambda: qtv.qtv(high, low, 14, dtype=np.float64), lambda: qtv.qtv(high, low, 14)),
         "float32")


if __name__ == "__main__":
    main()
