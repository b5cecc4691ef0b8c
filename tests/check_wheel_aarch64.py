"""The cross-built 64-bit Arm wheel, unpacked, under an arm64 Python in
qemu-user: it imports, and computes the sample history bit for bit as the
cross-built module does (loaded with ctypes) and as data/ holds it.

    python3 check_wheel_aarch64.py SAMPLE_CSV EXPECTED_CSV MODULE
"""

import ctypes
import platform
import sys

import numpy as np

import qtv


def main(sample: str, expected_csv: str, module_path: str) -> int:
    assert platform.machine() == "aarch64", platform.machine()
    history = np.genfromtxt(sample, delimiter=",", names=True)
    high = np.ascontiguousarray(history["high"], dtype=np.float32)
    low = np.ascontiguousarray(history["low"], dtype=np.float32)
    failures = []
    for length in (1, 2, 14, 100, 251, 252, 0, -3):
        values = qtv.qtv(high, low, length)
        out = np.full(len(high), np.nan, dtype=np.float32)
        module = ctypes.CDLL(module_path)
        pointer = ctypes.c_void_p
        module.QTV(high.ctypes.data_as(pointer), low.ctypes.data_as(pointer), ctypes.c_int32(length),
                   ctypes.c_int32(len(high)), out.ctypes.data_as(pointer))
        if not np.array_equal(values.view(np.uint32), out.view(np.uint32)):
            failures.append(f"length {length}: the wheel's values differ from the module's")
    expected = np.genfromtxt(expected_csv, delimiter=",", names=True)["qtv"].astype(np.float32)
    values = qtv.qtv(high, low, 14)
    if not np.array_equal(values, expected, equal_nan=True):
        failures.append("length 14: the wheel's values differ from the sample's result")
    stream = qtv.Stream(14)
    for h, l in zip(high, low):
        last = stream.update(h, l)
    if last != values[-1]:
        failures.append("the stream's last value differs from the whole-history call")
    for failure in failures:
        print("check_wheel_aarch64:", failure, file=sys.stderr)
    if not failures:
        print(f"check_wheel_aarch64: {qtv.__file__} on {platform.machine()}, numpy {np.__version__}: "
              "bit for bit the module's")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
