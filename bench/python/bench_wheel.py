"""Speed of qtv.qtv from built wheels against each other: each wheel's
package unpacked and imported in a process of its own, the processes taking
turns, so that all of them see the same machine at the same time.  The first
wheel is the baseline; each time is the fastest of the rounds.

    python bench_wheel.py BASELINE.whl OTHER.whl [...] [--rounds 7] [--bars 200000]

numpy from the running interpreter; the wheels must be built for it.
"""

from __future__ import annotations

import argparse
import pathlib
import subprocess
import sys
import tempfile
import zipfile

from machine import cpu

LENGTHS = (14, 100, 500)

# Run in each wheel's process: one line of seconds per call, a length each.
_WORKER = r"""
import sys, timeit
import numpy as np
sys.path.insert(0, sys.argv[1])
import qtv
assert qtv.__file__.startswith(sys.argv[1]), qtv.__file__
bars, lengths = int(sys.argv[2]), [int(n) for n in sys.argv[3].split(",")]
rng = np.random.default_rng(1)
mid = 100 + rng.standard_normal(bars).cumsum() * 0.3
half = 0.5 + rng.random(bars)
high, low = (mid + half).astype(np.float32), (mid - half).astype(np.float32)
out = np.empty(bars, dtype=np.float32)
for line in sys.stdin:
    times = []
    for length in lengths:
        qtv.qtv(high, low, length, out=out)
        times.append(min(timeit.repeat(lambda: qtv.qtv(high, low, length, out=out), number=5, repeat=3)) / 5)
    print(" ".join(repr(t) for t in times), flush=True)
"""


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("wheels", nargs="+", type=pathlib.Path)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--bars", type=int, default=200_000)
    options = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        workers = []
        for index, wheel in enumerate(options.wheels):
            site = pathlib.Path(folder) / str(index)
            zipfile.ZipFile(wheel).extractall(site)
            workers.append(subprocess.Popen(
                [sys.executable, "-c", _WORKER, str(site), str(options.bars), ",".join(map(str, LENGTHS))],
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True))
        best = [[float("inf")] * len(LENGTHS) for _ in workers]
        for _ in range(options.rounds):
            for worker, times in zip(workers, best):
                worker.stdin.write("\n")
                worker.stdin.flush()
                for k, seconds in enumerate(map(float, worker.stdout.readline().split())):
                    times[k] = min(times[k], seconds)
        for worker in workers:
            worker.stdin.close()
            worker.wait()
    print(f"qtv.qtv over {options.bars:,} bars, fastest of {options.rounds} rounds; {cpu()}")
    for index, wheel in enumerate(options.wheels):
        print(f"  {chr(65 + index)}: {wheel}{' (the baseline)' if index == 0 else ''}")
    print(f"{'':>4}" + "".join(f"{'length ' + str(n):>20}" for n in LENGTHS))
    for index, times in enumerate(best):
        cells = "".join(f"{t * 1e3:>10.3f}ms {t / b:>6.3f}x" for t, b in zip(times, best[0]))
        print(f"{chr(65 + index):>4}{cells}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
