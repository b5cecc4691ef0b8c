"""Speed of the Python package: its call against the module called
directly (ctypes), against what a numpy/scipy user would write instead, the
live feed against recomputing, and Dask over many instruments on 1, 2 and 4
local workers.  Ratios within one run; each time is the fastest of several.

    build/python/venv/bin/python bench/python/bench_qtv.py [--quick] [--module build/linux/libQTV.so]

--quick leaves out the Dask cases.
"""

from __future__ import annotations

import argparse
import ctypes
import os
import pathlib
import platform
import tempfile
import threading
import timeit

import numpy as np
import scipy.signal

import qtv

ROOT = pathlib.Path(__file__).resolve().parents[2]


def fastest(function, number: int, repeat: int = 5) -> float:
    """Seconds per call, the fastest of repeat rounds of number calls."""
    return min(timeit.repeat(function, number=number, repeat=repeat)) / number


def history(bars: int, seed: int = 1) -> tuple[np.ndarray, np.ndarray]:
    rng = np.random.default_rng(seed)
    mid = 100 + rng.standard_normal(bars).cumsum() * 0.3
    half = 0.5 + rng.random(bars)
    return (mid + half).astype(np.float32), (mid - half).astype(np.float32)


def numpy_qtv(high: np.ndarray, low: np.ndarray, length: int, window: str) -> np.ndarray:
    """The indicator as a numpy/scipy user would write it (not bit for bit:
    lfilter and the convolutions round in their own order)."""
    h = high.astype(np.float64)
    l = low.astype(np.float64)
    up = h[1:] - h[:-1]
    down = l[:-1] - l[1:]
    movement = np.where((up > down) & (up > 0), up, 0.0) - np.where((down > up) & (down > 0), down, 0.0)
    factor = 1.0 / length
    smoothed = np.zeros(h.shape[0])
    smoothed[1:] = scipy.signal.lfilter([factor], [1.0, factor - 1.0], movement)
    weights = 1.0 - np.cos(6.283185307 * np.arange(1, length + 1) / (length + 1))
    convolve = np.convolve if window == "convolve" else scipy.signal.oaconvolve
    sums = convolve(smoothed, weights)[: h.shape[0]]
    result = np.full(h.shape[0], np.nan, dtype=np.float32)
    result[length:] = (sums[length:] / weights.sum()).astype(np.float32)
    return result


class Module:
    def __init__(self, path: pathlib.Path) -> None:
        self.function = ctypes.CDLL(str(path)).QTV
        self.pointer = ctypes.POINTER(ctypes.c_float)
        self.function.argtypes = [self.pointer, self.pointer, ctypes.c_int32, ctypes.c_int32, self.pointer]
        self.function.restype = None

    def caller(self, high: np.ndarray, low: np.ndarray, length: int, out: np.ndarray):
        arguments = (high.ctypes.data_as(self.pointer), low.ctypes.data_as(self.pointer), length, high.shape[0],
                     out.ctypes.data_as(self.pointer))
        return lambda: self.function(*arguments)


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--module", default=str(ROOT / "build" / "linux" / "libQTV.so"))
    options = parser.parse_args()
    module = Module(pathlib.Path(options.module))
    cpu = next((line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo") if line.startswith("model name")), platform.processor())
    print(f"qtv {qtv.__version__}, numpy {np.__version__}, scipy {scipy.__version__}, Python {platform.python_version()}, {cpu}")

    print("\nCall overhead: qtv.qtv against the module called directly (ctypes, arrays ready), length 14;")
    print("with out=, the same output array each time as the direct call; without, a new array each time")
    print(f"{'bars':>10} {'module':>12} {'out=':>12} {'added':>10} {'new array':>12} {'added':>10}")
    for bars, number in ((10, 20000), (1000, 5000), (1_000_000, 10)):
        high, low = history(bars)
        out = np.empty(bars, dtype=np.float32)
        direct = fastest(module.caller(high, low, 14, out), number)
        # One thread, as the module's call: a long history would take
        # several by default (bench_threads.py measures that).
        threads = 1 if bars >= 1 << 18 else None
        into = fastest(lambda: qtv.qtv(high, low, 14, out=out, threads=threads), number)
        package = fastest(lambda: qtv.qtv(high, low, 14, threads=threads), number)
        print(f"{bars:>10,} {direct * 1e6:>10.2f}us {into * 1e6:>10.2f}us {(into - direct) * 1e6:>+8.2f}us "
              f"{package * 1e6:>10.2f}us {(package - direct) * 1e6:>+8.2f}us")

    print("\nAgainst numpy/scipy (lfilter, then numpy.convolve or scipy.signal.oaconvolve), 200,000 bars")
    print(f"{'length':>8} {'qtv.qtv':>10} {'convolve':>10} {'ratio':>7} {'oaconvolve':>11} {'ratio':>7}")
    high, low = history(200_000)
    for length in (14, 100, 500):
        package = fastest(lambda: qtv.qtv(high, low, length), 5)
        convolve = fastest(lambda: numpy_qtv(high, low, length, "convolve"), 3, 3)
        oaconvolve = fastest(lambda: numpy_qtv(high, low, length, "oaconvolve"), 3, 3)
        print(f"{length:>8} {package * 1e3:>8.2f}ms {convolve * 1e3:>8.2f}ms {convolve / package:>6.1f}x "
              f"{oaconvolve * 1e3:>9.2f}ms {oaconvolve / package:>6.1f}x")

    print("\nThreads: qtv.qtv on 200,000 bars at length 100, 16 calls, without the GIL")
    high, low = history(200_000)

    def calls(threads: int) -> float:
        def work() -> None:
            for _ in range(16 // threads):
                qtv.qtv(high, low, 100)

        def run() -> None:
            pool = [threading.Thread(target=work) for _ in range(threads)]
            for thread in pool:
                thread.start()
            for thread in pool:
                thread.join()

        return fastest(run, 1, 3)

    one = calls(1)
    for threads in (1, 2, 4):
        seconds = one if threads == 1 else calls(threads)
        print(f"  {threads} thread{'s' if threads > 1 else ''}: {seconds * 1e3:.1f}ms, {one / seconds:.1f}x")

    print("\nLive feed, 10,000 bars, length 14: Stream.update per bar against qtv.qtv over the history so far")
    high, low = history(10_000)
    highs, lows = high.tolist(), low.tolist()

    def feed() -> None:
        stream = qtv.Stream(14)
        for h, l in zip(highs, lows):
            stream.update(h, l)

    def recompute() -> None:
        for bars in range(1, 10_001):
            qtv.qtv(high[:bars], low[:bars], 14)

    streamed = fastest(feed, 1, 3) / 10_000
    recomputed = fastest(recompute, 1, 1) / 10_000
    print(f"  Stream.update {streamed * 1e6:.2f}us a bar, recomputing {recomputed * 1e6:.2f}us a bar: "
          f"{recomputed / streamed:.0f}x")

    if options.quick:
        return
    import dask.dataframe as dd
    import pandas as pd
    from distributed import Client, LocalCluster

    print("\nDask: 1,000,000 bars over 100 instruments, length 14 (one worker process per core asked for)")
    parts = []
    for k in range(100):
        h, l = history(10_000, seed=k)
        parts.append(pd.DataFrame({"symbol": f"S{k:03}", "time": np.arange(10_000), "high": h, "low": l}))
    frame = pd.concat(parts, ignore_index=True).sample(frac=1.0, random_state=1)
    single = fastest(lambda: qtv.pandas.qtv(frame, by="symbol", order="time"), 1, 3)
    print(f"  pandas, one process: {single:.2f}s")
    with tempfile.TemporaryDirectory() as folder:
        # A Parquet dataset of 10 files, read by the workers themselves.
        for part in range(10):
            frame.iloc[part * 100_000 : (part + 1) * 100_000].to_parquet(f"{folder}/bars-{part}.parquet")
        for workers in (1, 2, 4):
            with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None) as cluster:
                with Client(cluster):
                    bars = dd.read_parquet(folder)
                    seconds = fastest(lambda: qtv.dask.qtv(bars, by="symbol", order="time").compute(), 1, 3)
                    print(f"  {workers} worker{'s' if workers > 1 else ''}: {seconds:.2f}s")
    print(f"  ({os.cpu_count()} cores seen by this process)")


if __name__ == "__main__":
    main()
