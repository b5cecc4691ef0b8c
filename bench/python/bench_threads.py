"""One long history over many threads: qtv.qtv on one 1-D history of 50 M
bars at lengths 14 and 500 on 1, 2, 4 and 8 threads (segments computed at
once, checked and repaired in order), the speed-ups against one thread;
an exactly periodic history, whose segments all need the repair; and,
for the least segment, histories from 2^15 to 2^20 bars on two threads
against one.  Ratios within one run; each time the fastest of
several.

    build/python/venv/bin/python bench/python/bench_threads.py [long] [periodic] [least] [--bars N] [--repeat N]
"""

from __future__ import annotations

import argparse
import os
import timeit

import numpy as np

import qtv
from qtv import _core
from machine import cpu


def fastest(functions: dict, repeat: int) -> dict:
    """The fastest of repeat calls of each function, taken in turns (one
    call of each a round), so that a busy spell of the machine falls on
    all of them alike."""
    best = {key: float("inf") for key in functions}
    for _ in range(repeat):
        for key, function in functions.items():
            best[key] = min(best[key], timeit.timeit(function, number=1))
    return best


def walk(bars: int, seed: int = 1) -> tuple:
    """A random walk of bars bars as float32 high and low."""
    rng = np.random.default_rng(seed)
    mid = 100 + (rng.standard_normal(bars) * 0.3).cumsum()
    half = 0.5 + rng.random(bars)
    return (mid + half).astype(np.float32), (mid - half).astype(np.float32)


def repaired(high: np.ndarray, low: np.ndarray, length: int, threads: int) -> int:
    """The output bars the segments' repairs computed again."""
    out = np.empty((1, high.shape[0]), dtype=np.float32)
    return _core.compute_many(high, low, np.array([0, high.shape[0]], dtype=np.int64),
                              np.array([length], dtype=np.int32), out, None, threads)


def bench_long(bars: int, repeat: int) -> None:
    """A new result each call (what a caller sees), into one out= array
    (the computation alone), and for what the machine itself gives, the
    same bars as 8 histories of an eighth each over the same threads (the
    pool of many histories, one call a history, no segments)."""
    high, low = walk(bars)
    out = np.empty(bars, dtype=np.float32)
    eighths = np.linspace(0, bars, 9).astype(np.int64)
    grid = np.empty((1, bars), dtype=np.float32)
    print(f"\none history of {bars:,} bars, qtv.qtv(high, low, length, threads=t); {cpu()}, "
          f"{os.cpu_count()} CPUs (a shared machine)")
    print(f"{'length':>6} {'threads':>7} {'new result':>11} {'speed-up':>9} {'into out=':>10} {'speed-up':>9}"
          f" {'8 histories':>12} {'speed-up':>9} {'bars repaired':>14}")
    counts = (1, 2, 4, 8)
    for length in (14, 500):
        whole = qtv.qtv(high, low, length, threads=1)
        for threads in counts:
            assert np.array_equal(qtv.qtv(high, low, length, threads=threads).view(np.uint32), whole.view(np.uint32))
        calls = {}
        for threads in counts:
            calls["new", threads] = lambda threads=threads: qtv.qtv(high, low, length, threads=threads)
            calls["into", threads] = lambda threads=threads: qtv.qtv(high, low, length, out=out, threads=threads)
            calls["eighths", threads] = lambda threads=threads: _core.compute_many(
                high, low, eighths, np.array([length], dtype=np.int32), grid, None, threads)
        best = fastest(calls, repeat)
        for threads in counts:
            new, into, apart = best["new", threads], best["into", threads], best["eighths", threads]
            print(f"{length:6} {threads:7} {new * 1e3:9.1f}ms {best['new', 1] / new:8.2f}x {into * 1e3:8.1f}ms "
                  f"{best['into', 1] / into:8.2f}x {apart * 1e3:10.1f}ms {best['eighths', 1] / apart:8.2f}x "
                  f"{repaired(high, low, length, threads):14,}")


def bench_periodic(bars: int, repeat: int) -> None:
    """An exactly periodic history (a zigzag), whose estimated starts settle
    into orbits of their own and never meet the exact ones: every segment
    after the first is computed again, in order, after the threads."""
    high = np.where(np.arange(bars) % 2 == 1, np.float32(101.75), np.float32(101.0))
    low = high - np.float32(2.0)
    out = np.empty(bars, dtype=np.float32)
    print(f"\na zigzag of {bars:,} bars into out=; {cpu()}")
    counts = (1, 2, 8)
    best = fastest({threads: lambda threads=threads: qtv.qtv(high, low, 14, out=out, threads=threads)
                    for threads in counts}, repeat)
    for threads in counts:
        print(f"{threads:7} threads {best[threads] * 1e3:8.1f}ms {best[1] / best[threads]:6.2f}x "
              f"{repaired(high, low, 14, threads):14,} bars repaired")


def bench_least(repeat: int) -> None:
    """Where a second thread starts to pay: histories around the least
    segment (two segments of half the bars each) on two threads against
    one."""
    print(f"\nshort histories on two threads against one, two segments forced; {cpu()}")
    print(f"{'bars':>9} {'length':>6} {'1 thread':>10} {'2 threads':>10} {'ratio':>7}")
    for bars in (1 << 15, 1 << 16, 1 << 17, 1 << 18, 1 << 19, 1 << 20):
        high, low = walk(bars)
        offsets = np.array([0, bars], dtype=np.int64)
        for length in (14, 500):
            lengths = np.array([length], dtype=np.int32)
            out = np.empty((1, bars), dtype=np.float32)
            best = fastest({
                1: lambda: _core.compute_many(high, low, offsets, lengths, out, None, 1),
                2: lambda: _core.compute_many(high, low, offsets, lengths, out, None, 2, None, True, bars // 2),
            }, repeat * 8)
            print(f"{bars:9,} {length:6} {best[1] * 1e6:8.0f}us {best[2] * 1e6:8.0f}us {best[1] / best[2]:6.2f}x")


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("parts", nargs="*", default=["long", "periodic", "least"])
    parser.add_argument("--bars", type=int, default=50_000_000)
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    if "long" in args.parts:
        bench_long(args.bars, args.repeat)
    if "periodic" in args.parts:
        bench_periodic(args.bars, args.repeat)
    if "least" in args.parts:
        bench_least(args.repeat)


if __name__ == "__main__":
    main()
