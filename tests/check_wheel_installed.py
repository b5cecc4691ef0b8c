"""A distribution of the package as installed into a virtual environment
(tools/wheels.sh): the package is the one installed there, not this tree's;
what the package index and `pip show` show of it; and it computes the sample
history bit for bit as the module does (loaded with ctypes) and as data/
holds it.

    python check_wheel_installed.py SAMPLE_CSV EXPECTED_CSV MODULE
"""

import ctypes
import importlib.metadata
import pathlib
import platform
import re
import sys

import numpy as np

import qtv

ROOT = pathlib.Path(__file__).resolve().parents[1]


def metadata_failures() -> list:
    failures = []
    installed = pathlib.Path(qtv.__file__).resolve()
    if pathlib.Path(sys.prefix).resolve() not in installed.parents or ROOT / "python" in installed.parents:
        failures.append(f"qtv comes from {installed}, not from the environment {sys.prefix}")
    meta = importlib.metadata.metadata("qtv")
    version = re.search(r"project\(QTV\s+VERSION\s+([0-9.]+)", (ROOT / "CMakeLists.txt").read_text()).group(1)
    classifiers = meta.get_all("Classifier") or []
    python = "Programming Language :: Python :: %d.%d" % sys.version_info[:2]
    expected = {
        "version": (meta["Version"], version),
        "licence": (meta["License"], "MIT"),
        "summary": (bool(meta["Summary"]), True),
        "long description type": (meta["Description-Content-Type"], "text/markdown"),
        "long description": (meta.get_payload().strip(), (ROOT / "README.md").read_text(encoding="utf-8").strip()),
        "the MIT classifier": ("License :: OSI Approved :: MIT License" in classifiers, True),
        "the finance classifier": ("Topic :: Office/Business :: Financial" in classifiers, True),
        "the Linux classifier": ("Operating System :: POSIX :: Linux" in classifiers, True),
        f"the classifier {python!r}": (python in classifiers, True),
        "numpy as the requirement": ([r for r in meta.get_all("Requires-Dist") or [] if "extra" not in r],
                                     ["numpy>=1.22"]),
    }
    for what, (found, wanted) in expected.items():
        if found != wanted:
            shown = found if what != "long description" else f"{len(found)} characters"
            failures.append(f"metadata: {what} is {shown!r}")
    licences = [f for f in importlib.metadata.files("qtv") or [] if f.name == "LICENSE"]
    if not licences or "MIT License" not in licences[0].read_text():
        failures.append("metadata: no LICENSE file with the MIT licence among the installed files")
    return failures


def value_failures(sample: str, expected_csv: str, module_path: str) -> list:
    history = np.genfromtxt(sample, delimiter=",", names=True)
    high = np.ascontiguousarray(history["high"], dtype=np.float32)
    low = np.ascontiguousarray(history["low"], dtype=np.float32)
    failures = []
    module = ctypes.CDLL(module_path)
    pointer = ctypes.c_void_p
    for length in (1, 2, 14, 100, 251, 252, 0, -3):
        values = qtv.qtv(high, low, length)
        out = np.full(len(high), np.nan, dtype=np.float32)
        module.QTV(high.ctypes.data_as(pointer), low.ctypes.data_as(pointer), ctypes.c_int32(length),
                   ctypes.c_int32(len(high)), out.ctypes.data_as(pointer))
        if not np.array_equal(values.view(np.uint32), out.view(np.uint32)):
            failures.append(f"length {length}: the package's values differ from the module's")
    expected = np.genfromtxt(expected_csv, delimiter=",", names=True)["qtv"].astype(np.float32)
    values = qtv.qtv(high, low, 14)
    if not np.array_equal(values, expected, equal_nan=True):
        failures.append("length 14: the package's values differ from the sample's result")
    stream = qtv.Stream(14)
    for h, l in zip(high, low):
        last = stream.update(h, l)
    if last != values[-1]:
        failures.append("the stream's last value differs from the whole-history call")
    return failures


def main(sample: str, expected_csv: str, module_path: str) -> int:
    failures = metadata_failures() + value_failures(sample, expected_csv, module_path)
    for failure in failures:
        print("check_wheel_installed:", failure, file=sys.stderr)
    if not failures:
        print(f"check_wheel_installed: {qtv.__file__} on {platform.machine()}, Python {platform.python_version()}, "
              f"numpy {np.__version__}: its metadata, bit for bit the module's")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
