"""The README's Python examples, run as they stand, in order, from a folder
that holds the sample history."""

from __future__ import annotations

import os
import pathlib
import re
import shutil

ROOT = pathlib.Path(__file__).resolve().parents[2]


def test_python_examples_run(tmp_path, capsys):
    readme = (ROOT / "README.md").read_text()
    section = readme[readme.index("\n## Python\n") : readme.index("\n## ", readme.index("\n## Python\n") + 1)]
    blocks = re.findall(r"```python\n(.*?)```", section, re.S)
    assert len(blocks) >= 4
    (tmp_path / "data").mkdir()
    shutil.copy(ROOT / "data" / "daily-252.csv", tmp_path / "data")
    here = os.getcwd()
    os.chdir(tmp_path)
    try:
        exec(compile("\n".join(blocks), "README.md", "exec"), {})
    finally:
        os.chdir(here)
    assert "0.18989047" in capsys.readouterr().out
