"""Two-dimensional prices in C order against the same prices in Fortran
order, 200 instruments x 100,000 bars, in one run, at lengths 14 and 500
(or --lengths): on one thread and on the default threads, new results and out=, float32 and float64 (np.column_stack
of float64 columns, the README's example), and a pandas frame of the same
columns.  With --package DIR it imports qtv from DIR instead (a build of
another commit, installed with pip install --target DIR): run it with each
build in turn, in one session, to compare.  Each time the fastest of
several; ns a bar of one instrument, and each case against the Fortran-order
one timed in turn with it.

    build/python/venv/bin/python bench/python/bench_layout.py [--package DIR] [--repeat N] [--threads N ...]
"""

from __future__ import annotations

import argparse
import sys
import timeit


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--package", help="import qtv from this folder")
    parser.add_argument("--repeat", type=int, default=7)
    parser.add_argument("--instruments", type=int, default=200)
    parser.add_argument("--bars", type=int, default=100_000)
    parser.add_argument("--lengths", type=int, nargs="+", default=[14, 500])
    parser.add_argument("--threads", type=int, nargs="+", help="thread counts (default: 1 and the default)")
    arguments = parser.parse_args()
    if arguments.package:
        sys.path.insert(0, arguments.package)
    import numpy as np
    import pandas as pd

    import qtv
    from machine import cpu

    instruments, bars = arguments.instruments, arguments.bars
    rng = np.random.default_rng(1)
    mid = 100 + (rng.standard_normal((bars, instruments)) * 0.3).cumsum(axis=0)
    half = 0.5 + rng.random((bars, instruments))
    high64, low64 = np.ascontiguousarray(mid + half), np.ascontiguousarray(mid - half)
    c_high, c_low = high64.astype(np.float32), low64.astype(np.float32)
    f_high, f_low = np.asfortranarray(c_high), np.asfortranarray(c_low)
    strided_high, strided_low = np.vstack([c_high, c_high])[::2], np.vstack([c_low, c_low])[::2]
    frame_high, frame_low = pd.DataFrame(high64), pd.DataFrame(low64)
    out_f = np.zeros((bars, instruments), np.float32, order="F")
    out_c = np.zeros((bars, instruments), np.float32)

    def per_bar(function) -> float:
        seconds = min(timeit.repeat(function, number=1, repeat=arguments.repeat))
        return seconds / (bars * instruments) * 1e9

    def against(reference, function) -> float:
        """function's time over reference's, the two timed in turn, the
        fastest of each: on a machine shared with other work, a burst slows
        both alike instead of one case."""
        ours, theirs = [], []
        for _ in range(arguments.repeat):
            theirs.append(min(timeit.repeat(reference, number=1, repeat=1)))
            ours.append(min(timeit.repeat(function, number=1, repeat=1)))
        return min(ours) / min(theirs)

    print(f"{instruments} instruments x {bars:,} bars; qtv from {qtv.__file__}; {cpu()}")
    print(f"{'length':>6} {'threads':>8} {'case':42} {'ns/bar':>8} {'against F':>10} {'in turn':>8}")
    for length in arguments.lengths:
        for threads in arguments.threads or (1, None):
            name = "default" if threads is None else str(threads)

            def f_order() -> None:
                qtv.qtv(f_high, f_low, length, threads=threads)

            cases = {
                "F order, float32": f_order,
                "C order, float32": lambda: qtv.qtv(c_high, c_low, length, threads=threads),
                "C order, every other row (a strided view)":
                    lambda: qtv.qtv(strided_high, strided_low, length, threads=threads),
                "C order, float64 (np.column_stack)": lambda: qtv.qtv(high64, low64, length, threads=threads),
                "F order, out= in F order": lambda: qtv.qtv(f_high, f_low, length, out=out_f, threads=threads),
                "C order, out= in F order": lambda: qtv.qtv(c_high, c_low, length, out=out_f, threads=threads),
                "C order, out= in C order": lambda: qtv.qtv(c_high, c_low, length, out=out_c, threads=threads),
                "pandas frames, float64": lambda: qtv.qtv(frame_high, frame_low, length, threads=threads),
                "each column alone, 1-D":
                    lambda: [qtv.qtv(f_high[:, k], f_low[:, k], length) for k in range(instruments)],
            }
            f_time = per_bar(f_order)
            for case, function in cases.items():
                seconds = f_time if function is f_order else per_bar(function)
                # The "in turn" column: each case and the F-order one timed
                # alternately (the README's ratios).
                turn = 1.0 if function is f_order else against(f_order, function)
                print(f"{length:>6} {name:>8} {case:42} {seconds:8.3f} {seconds / f_time:9.2f}x {turn:7.2f}x")

if __name__ == "__main__":
    main()
