"""Many instruments and many lengths: qtv.pandas.qtv and qtv.polars.qtv(by=)
against pandas' and Polars' own group-wise operations on the same frame,
the 20 M-row universe in memory and from Parquet against one qtv.qtv call
over the same bars, a grid of lengths on 1, 2 and 4 threads against single
calls, and Dask on a LocalCluster in three dataset layouts.  Ratios within
one run; each time the fastest of several.  dask_one: one instrument of
50 M bars over 16 partitions, computed where its rows lie or shuffled.

    build/python/venv/bin/python bench/python/bench_many.py [universe] [meaning] [large] [grid] [dask] [dask_one]
"""

from __future__ import annotations

import argparse
import os
import pathlib
import tempfile
import timeit

import numpy as np
import pandas as pd
import polars as pl

import qtv
from machine import cpu


def fastest(function, repeat: int = 5, number: int = 1) -> float:
    return min(timeit.repeat(function, number=number, repeat=repeat)) / number


def universe(instruments: int, bars: int, seed: int = 1) -> pd.DataFrame:
    """instruments x bars rows sorted by instrument then bar: a symbol
    string, a bar number, a time, high and low (float64, as read from a
    CSV)."""
    rng = np.random.default_rng(seed)
    mid = 100 + (rng.standard_normal((instruments, bars)) * 0.3).cumsum(axis=1)
    half = 0.5 + rng.random((instruments, bars))
    return pd.DataFrame({
        "symbol": np.repeat(np.array([f"S{k:05d}" for k in range(instruments)], dtype=object), bars),
        "bar": np.tile(np.arange(bars, dtype=np.int64), instruments),
        "high": (mid + half).ravel(),
        "low": (mid - half).ravel(),
    })


def layouts(frame: pd.DataFrame, seed: int = 2) -> dict:
    return {
        "sorted by instrument": frame,
        "panel (by bar)": frame.sort_values("bar", kind="stable").reset_index(drop=True),
        "shuffled": frame.sample(frac=1.0, random_state=seed).reset_index(drop=True),
    }


def bench_universe() -> None:
    frame = universe(5000, 500)
    print(f"\n5,000 instruments x 500 bars (2.5 M rows), length 14; {cpu()}")
    print(f"{'layout':24} {'qtv.pandas':>11} {'groupby cumsum':>15} {'ratio':>7} {'qtv.polars by=':>15}"
          f" {'ewm_mean.over':>14} {'ratio':>7}")
    sorted_seconds = None
    for name, layout in layouts(frame).items():
        ours = fastest(lambda: qtv.pandas.qtv(layout, by="symbol", order="bar", length=14))
        theirs = fastest(lambda: layout.groupby("symbol")["high"].cumsum())
        polars_frame = pl.from_pandas(layout)
        ours_pl = fastest(lambda: polars_frame.with_columns(qtv.polars.qtv("high", "low", 14, by="symbol", order="bar")))
        theirs_pl = fastest(lambda: polars_frame.with_columns(pl.col("high").ewm_mean(alpha=1 / 14).over("symbol")))
        print(f"{name:24} {ours * 1e3:9.1f}ms {theirs * 1e3:13.1f}ms {ours / theirs:6.2f}x {ours_pl * 1e3:13.1f}ms"
              f" {theirs_pl * 1e3:12.1f}ms {ours_pl / theirs_pl:6.2f}x")
        if sorted_seconds is None:
            sorted_seconds = ours
        if name == "shuffled":
            codes = pd.factorize(layout["symbol"])[0]
            lexsort = fastest(lambda: np.lexsort((layout["bar"].to_numpy(), codes)))
            print(f"{'':24} shuffled - sorted = {(ours - sorted_seconds) * 1e3:.1f} ms, one numpy.lexsort of the keys"
                  f" {lexsort * 1e3:.1f} ms")


def bench_meaning() -> None:
    """The pass that decides what the frame means (keys to codes, orders to
    sortable integers, the layout check, the permutation) alone, for key
    and order columns of several kinds: run it with the package before and
    after a change, in one session, to compare."""
    frame = universe(5000, 500)
    kinds = {
        "string key, int64 order": frame,
        "float key, int64 order": frame.assign(symbol=pd.factorize(frame["symbol"])[0] * 0.25),
        "string key, tz-aware order": frame.assign(bar=pd.Timestamp("2024-01-01", tz="America/New_York")
                                                   + pd.to_timedelta(frame["bar"] * 60, unit="s")),
        "categorical key, float order": frame.assign(symbol=frame["symbol"].astype("category"),
                                                     bar=frame["bar"].astype(np.float64)),
    }
    print(f"\nThe grouping pass alone (qtv.pandas.rows_in_order), 2.5 M rows; {cpu()}")
    print(f"{'kind':32} {'sorted':>9} {'panel':>9} {'shuffled':>9}")
    for name, kind in kinds.items():
        times = []
        for layout in layouts(kind).values():
            times.append(fastest(lambda: qtv.pandas.rows_in_order(layout, "symbol", "bar")))
        print(f"{name:32} " + " ".join(f"{t * 1e3:7.1f}ms" for t in times))


def bench_large() -> None:
    instruments, bars = 4000, 5000
    frame = universe(instruments, bars)
    high = frame["high"].to_numpy(np.float32)
    low = frame["low"].to_numpy(np.float32)
    one_call = fastest(lambda: qtv.qtv(high, low, 14), repeat=3)
    print(f"\n20 M rows over 4,000 instruments, length 14; {cpu()}")
    print(f"one qtv.qtv call over the 20 M bars: {one_call * 1e3:.1f} ms")
    in_memory = fastest(lambda: qtv.pandas.qtv(frame, by="symbol", order="bar", length=14), repeat=3)
    print(f"qtv.pandas.qtv, frame built in memory: {in_memory * 1e3:.1f} ms ({in_memory / one_call:.1f}x)")
    with tempfile.TemporaryDirectory() as folder:
        path = pathlib.Path(folder) / "bars"
        path.mkdir()
        for k in range(40):
            frame.iloc[k * len(frame) // 40:(k + 1) * len(frame) // 40].to_parquet(path / f"part-{k:02d}.parquet")
        read = pd.read_parquet(path, dtype_backend="pyarrow")
        from_parquet = fastest(lambda: qtv.pandas.qtv(read, by="symbol", order="bar", length=14), repeat=3)
        print(f"qtv.pandas.qtv, read back from 40 Parquet files (pyarrow-backed): {from_parquet * 1e3:.1f} ms"
              f" ({from_parquet / one_call:.1f}x)")


def bench_grid() -> None:
    lengths = list(range(5, 101))  # 96 lengths
    instruments, bars = 200, 5000
    rng = np.random.default_rng(3)
    mid = 100 + (rng.standard_normal((bars, instruments)) * 0.3).cumsum(axis=0)
    high = np.asfortranarray(mid + 0.7, dtype=np.float32)
    low = np.asfortranarray(mid - 0.7, dtype=np.float32)
    columns = [(np.ascontiguousarray(high[:, k]), np.ascontiguousarray(low[:, k])) for k in range(instruments)]

    def single_calls() -> None:
        for length in lengths:
            for h, l in columns:
                qtv.qtv(h, l, length)

    single = fastest(single_calls, repeat=3)
    work = len(lengths) * instruments * bars
    print(f"\nA grid of 96 lengths x 200 instruments x 5,000 bars; {cpu()}")
    print(f"single qtv.qtv calls, one thread: {single:.3f} s ({work / single / 1e6:.0f} M bars a second)")
    for threads in (1, 2, 4):
        seconds = fastest(lambda: qtv.qtv(high, low, lengths, threads=threads), repeat=3)
        print(f"qtv.qtv(..., lengths, threads={threads}): {seconds:.3f} s, {single / seconds:.2f}x the single calls"
              f" (target {0.8 * threads:.1f}x)")


def bench_dask() -> None:
    import dask.dataframe as dd
    from distributed import Client, LocalCluster
    from distributed import wait as distributed_wait

    frame = universe(4000, 5000)
    print(f"\nDask, 20 M rows over 4,000 instruments, length 14, LocalCluster of worker processes; {cpu()}")
    with tempfile.TemporaryDirectory() as folder:
        root = pathlib.Path(folder)
        (root / "files").mkdir()
        for k in range(40):
            frame.iloc[k * len(frame) // 40:(k + 1) * len(frame) // 40].to_parquet(root / "files" / f"part-{k:02d}.parquet")
        dd.from_pandas(frame, npartitions=40).to_parquet(root / "partitioned", partition_on=["symbol"])
        frame.to_parquet(root / "one.parquet", row_group_size=500_000)
        readers = {
            "40 files of whole instruments": lambda: dd.read_parquet(root / "files"),
            "partition_on by instrument": lambda: dd.read_parquet(root / "partitioned"),
            "one file of row groups": lambda: dd.read_parquet(root / "one.parquet", split_row_groups=True),
        }
        print("persist: the result computed in the cluster's memory; compute: also gathered to the client")
        print(f"{'layout':32} {'persist, 1 worker':>18} {'4 workers':>10} {'speed-up':>9}"
              f" {'compute, 1 worker':>18} {'4 workers':>10} {'speed-up':>9}")
        for name, reader in readers.items():
            seconds = {}
            for workers in (1, 4):
                with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, Client(cluster):
                    def persist() -> None:
                        result = qtv.dask.qtv(reader(), by="symbol", order="bar", length=14).persist()
                        distributed_wait(result)
                        del result

                    def compute() -> None:
                        qtv.dask.qtv(reader(), by="symbol", order="bar", length=14).compute()

                    persist()
                    seconds[("persist", workers)] = fastest(persist, repeat=2)
                    seconds[("compute", workers)] = fastest(compute, repeat=2)
            print(f"{name:32} {seconds[('persist', 1)]:17.2f}s {seconds[('persist', 4)]:9.2f}s"
                  f" {seconds[('persist', 1)] / seconds[('persist', 4)]:8.2f}x {seconds[('compute', 1)]:17.2f}s"
                  f" {seconds[('compute', 4)]:9.2f}s {seconds[('compute', 1)] / seconds[('compute', 4)]:8.2f}x")


def bench_dask_one() -> None:
    """One instrument of 50 M bars in 16 Parquet files: each partition
    computed where it lies (from an estimated start, checked against the
    partition before) on 4 workers against 1, and against the shuffle of
    all its rows into one partition (qtv.dask's private switch) on the same
    4; the two clusters side by side, the three ways interleaved round by
    round, each the fastest of its rounds."""
    import dask.dataframe as dd
    from distributed import Client, LocalCluster
    from distributed import wait as distributed_wait

    import qtv.dask

    bars, files, rounds = 50_000_000, 16, 3
    print(f"\nDask, one instrument of 50 M bars in 16 Parquet files, length 14, result persisted on a LocalCluster"
          f" of worker processes; {cpu()}; load average {os.getloadavg()[0]:.1f}", flush=True)
    with tempfile.TemporaryDirectory() as folder:
        root = pathlib.Path(folder)
        rng = np.random.default_rng(4)
        step = bars // files
        for k in range(files):
            mid = 100 + (rng.standard_normal(step) * 0.3).cumsum() + 10 * k
            half = 0.5 + rng.random(step)
            pd.DataFrame({"symbol": "A", "bar": np.arange(k * step, (k + 1) * step, dtype=np.int64),
                          "high": mid + half, "low": mid - half}).to_parquet(root / f"part-{k:02d}.parquet")
        # The shuffle's one partition (50 M rows and the shuffle's own
        # columns) does not fit in a quarter of this machine's memory, the
        # default limit of each of 4 workers: every worker may take 12 GiB.
        clusters = {workers: LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                          memory_limit="12GiB", dashboard_address=None) for workers in (1, 4)}
        clients = {workers: Client(cluster, set_as_default=False) for workers, cluster in clusters.items()}
        ways = [(1, False), (4, False), (4, True)]
        seconds = {way: float("inf") for way in ways}
        try:
            for turn in range(rounds + 1):
                for workers, shuffle in ways:
                    qtv.dask._SHUFFLE = shuffle
                    with clients[workers].as_current():
                        started = timeit.default_timer()
                        result = qtv.dask.qtv(dd.read_parquet(root), by="symbol", order="bar", length=14).persist()
                        distributed_wait(result)
                        elapsed = timeit.default_timer() - started
                        del result
                    # The first round warms the workers (imports, files).
                    if turn:
                        seconds[(workers, shuffle)] = min(seconds[(workers, shuffle)], elapsed)
                        print(f"round {turn}, {workers} worker(s), {'shuffled' if shuffle else 'where the rows lie'}:"
                              f" {elapsed:.2f} s", flush=True)
        finally:
            qtv.dask._SHUFFLE = False
            for workers in clusters:
                clients[workers].close()
                clusters[workers].close()
        where, one, shuffled = seconds[(4, False)], seconds[(1, False)], seconds[(4, True)]
        print(f"load average at the end: {os.getloadavg()[0]:.1f}")
        print(f"where the rows lie: 1 worker {one:.2f} s, 4 workers {where:.2f} s ({one / where:.2f}x)")
        print(f"shuffled into one partition, 4 workers: {shuffled:.2f} s ({shuffled / where:.2f}x the time where the"
              f" rows lie)")


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("parts", nargs="*", default=["universe", "meaning", "large", "grid", "dask", "dask_one"])
    for part in parser.parse_args().parts:
        {"universe": bench_universe, "meaning": bench_meaning, "large": bench_large, "grid": bench_grid,
         "dask": bench_dask, "dask_one": bench_dask_one}[part]()


if __name__ == "__main__":
    main()
