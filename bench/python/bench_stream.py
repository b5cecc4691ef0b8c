"""The live feed: Stream.update and Stream.revise a call, averaged over a
feed and the slowest single call, at lengths 14 to 5,000; a pickle round
trip; starting from a 1,000,000-bar history against one qtv.qtv call over
it.  Each time the fastest of several rounds.

    build/python/venv/bin/python bench/python/bench_stream.py
"""

from __future__ import annotations

import pickle
import time
import timeit

import numpy as np

import qtv
from machine import cpu


def walk(bars: int, seed: int = 1):
    rng = np.random.default_rng(seed)
    mid = 100 + rng.standard_normal(bars).cumsum() * 0.3
    half = 0.5 + rng.random(bars)
    return (mid + half).astype(np.float32).tolist(), (mid - half).astype(np.float32).tolist()


def per_call(method, high, low, rounds: int = 5) -> tuple:
    """Seconds a call averaged over the feed (fastest round), and the
    slowest single call seen."""
    best = float("inf")
    for _ in range(rounds):
        start = time.perf_counter()
        for h, l in zip(high, low):
            method(h, l)
        best = min(best, (time.perf_counter() - start) / len(high))
    slowest = 0
    clock = time.perf_counter_ns
    for h, l in zip(high, low):
        t0 = clock()
        method(h, l)
        slowest = max(slowest, clock() - t0)
    return best, slowest * 1e-9


def main() -> None:
    print(f"qtv.Stream; {cpu()}")
    high, low = walk(60000)
    print(f"{'length':>7} {'update':>9} {'slowest':>9} {'revise':>9} {'slowest':>9}")
    for length in (14, 100, 500, 2000, 5000):
        warm = qtv.Stream.from_history(high[:10000], low[:10000], length)
        stream = qtv.Stream.from_history(high[:10000], low[:10000], length)
        update, update_slowest = per_call(lambda h, l: stream.update(h, l), high[10000:], low[10000:], rounds=1)
        fresh = lambda: qtv.Stream.from_history(high[:10000], low[:10000], length)
        updates = []
        for _ in range(3):
            s = fresh()
            updates.append(per_call(s.update, high[10000:], low[10000:], rounds=1))
        update, update_slowest = min(u[0] for u in updates), max(u[1] for u in updates)
        revises = []
        for _ in range(3):
            s = fresh()
            s.update(high[10000], low[10000])
            revises.append(per_call(s.revise, high[10001:], low[10001:], rounds=1))
        revise, revise_slowest = min(r[0] for r in revises), max(r[1] for r in revises)
        print(f"{length:7d} {update * 1e6:7.3f}us {update_slowest * 1e6:7.1f}us {revise * 1e6:7.3f}us"
              f" {revise_slowest * 1e6:7.1f}us")
        del warm
    stream = qtv.Stream.from_history(high[:5000], low[:5000], 500)
    round_trip = min(timeit.repeat(lambda: pickle.loads(pickle.dumps(stream)), number=200, repeat=5)) / 200
    print(f"pickle round trip, length 500: {round_trip * 1e6:.1f} us ({len(pickle.dumps(stream))} bytes)")
    rng = np.random.default_rng(2)
    mid = 100 + rng.standard_normal(1_000_000).cumsum() * 0.3
    big_high, big_low = (mid + 0.7).astype(np.float32), (mid - 0.7).astype(np.float32)
    for length in (14, 500):
        start = min(timeit.repeat(lambda: qtv.Stream.from_history(big_high, big_low, length), number=3, repeat=5)) / 3
        call = min(timeit.repeat(lambda: qtv.qtv(big_high, big_low, length), number=3, repeat=5)) / 3
        print(f"from_history, 1,000,000 bars, length {length}: {start * 1e3:.2f} ms against one qtv.qtv call"
              f" {call * 1e3:.2f} ms ({start / call:.2f}x)")


if __name__ == "__main__":
    main()
