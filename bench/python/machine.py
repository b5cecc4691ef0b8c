"""What the benchmarks name beside every figure: the CPU they ran on."""

from __future__ import annotations

import pathlib
import platform


def cpu() -> str:
    """The CPU's model name and family, as /proc/cpuinfo gives them."""
    try:
        info = pathlib.Path("/proc/cpuinfo").read_text()
        fields = dict((k.strip(), v) for k, v in (line.split(":", 1) for line in info.splitlines() if ":" in line))
        return f"{fields['model name'].strip()}, cpu family {fields['cpu family'].strip()}"
    except (OSError, KeyError):
        return platform.processor()
