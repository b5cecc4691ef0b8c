"""The package as installed: its version is the project's, its help and
stubs are there, and pandas, Polars and Dask stay unimported until used."""

from __future__ import annotations

import importlib.resources
import pathlib
import re
import subprocess
import sys

import qtv


def test_version_is_the_projects():
    cmake = (pathlib.Path(__file__).resolve().parents[2] / "CMakeLists.txt").read_text()
    assert qtv.__version__ == re.search(r"project\(QTV\s+VERSION\s+([0-9.]+)", cmake).group(1)


def test_help_and_stubs():
    for documented in (qtv.qtv, qtv.Stream, qtv.Stream.update):
        assert documented.__doc__ and len(documented.__doc__) > 40
    assert "length" in qtv.qtv.__doc__ and "out" in qtv.qtv.__doc__
    files = importlib.resources.files("qtv")
    assert (files / "py.typed").is_file() and (files / "_core.pyi").is_file()


def test_optional_libraries_stay_unimported():
    code = (
        "import sys, numpy as np, qtv\n"
        "qtv.qtv(np.ones(30), np.zeros(30)); qtv.Stream(3).update(1.0, 0.5)\n"
        "print(sorted(m for m in ('pandas', 'polars', 'dask', 'distributed', 'talipp') if m in sys.modules))\n"
    )
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert result.stdout.strip() == "[]"
