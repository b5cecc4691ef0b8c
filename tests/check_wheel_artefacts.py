"""The package's distributions as files (tools/wheels.sh, with pyelftools
from its tools): what the source distribution holds, and of each wheel its
tags, its metadata and its extension: the libraries it needs (those the
manylinux policy allows, no C++ runtime), the glibc versions its symbols
ask for, the one entry it exports, and cos taken from the system's maths
library, not carried along.

    python check_wheel_artefacts.py DIST_FOLDER
"""

from __future__ import annotations

import email.parser
import io
import pathlib
import re
import subprocess
import sys
import tarfile
import zipfile

from elftools.elf.dynamic import DynamicSection
from elftools.elf.elffile import ELFFile
from elftools.elf.gnuversions import GNUVerNeedSection, GNUVerSymSection

ROOT = pathlib.Path(__file__).resolve().parents[1]
GLIBC = (2, 17)
# The folders and files a build of the package needs, as pyproject.toml
# names them.
SDIST_TOP = {"PKG-INFO", "pyproject.toml", "README.md", "LICENSE", "CMakeLists.txt", "CMakePresets.json",
             "cmake", "include", "src", "python", "data"}
SDIST_NEEDED = ["pyproject.toml", "README.md", "LICENSE", "CMakeLists.txt", "cmake/QtvFlags.cmake",
                "cmake/QtvInstall.cmake", "include/qtv.h", "src/module/qtv_module.cpp", "src/module/qtv.map",
                "src/indicator/stages/stages.cpp", "python/CMakeLists.txt", "python/qtv/__init__.py",
                "python/src/core.cpp", "data/daily-252.csv"]
ALLOWED_LIBRARIES = {"libc.so.6", "libm.so.6", "libpthread.so.0", "libdl.so.2", "librt.so.1",
                     "ld-linux-x86-64.so.2", "ld-linux-aarch64.so.1"}
MACHINES = {"x86_64": "EM_X86_64", "aarch64": "EM_AARCH64"}
MATHS = {"cos", "sin", "tan", "exp", "log", "pow", "__cos", "__sin", "__ieee754_exp", "__kernel_cos"}


def metadata_failures(name: str, text: str) -> list[str]:
    meta = email.parser.Parser().parsestr(text)
    classifiers = meta.get_all("Classifier") or []
    version = re.search(r"project\(QTV\s+VERSION\s+([0-9.]+)", (ROOT / "CMakeLists.txt").read_text()).group(1)
    checks = {
        "name": meta["Name"] == "qtv",
        "version": meta["Version"] == version,
        "licence": meta["License"] == "MIT",
        "MIT classifier": "License :: OSI Approved :: MIT License" in classifiers,
        "finance classifier": "Topic :: Office/Business :: Financial" in classifiers,
        "Linux classifier": "Operating System :: POSIX :: Linux" in classifiers,
        "Python 3.11 classifier": "Programming Language :: Python :: 3.11" in classifiers,
        "requires-python": meta["Requires-Python"] == ">=3.10",
        "long description type": meta["Description-Content-Type"] == "text/markdown",
        "README as long description": meta.get_payload().strip()
        == (ROOT / "README.md").read_text(encoding="utf-8").strip(),
    }
    return [f"{name}: metadata: {what} wrong" for what, good in checks.items() if not good]


def tracked(folders: set[str]) -> set[str] | None:
    """The files git tracks in the folders named (None outside a clone)."""
    try:
        listed = subprocess.run(["git", "-C", str(ROOT), "ls-files", "-z"], capture_output=True, check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return None
    files = {f for f in listed.decode().split("\0") if f}
    return {f for f in files if f.split("/")[0] in folders and (ROOT / f).is_file()}


def sdist_failures(path: pathlib.Path) -> list[str]:
    failures = []
    with tarfile.open(path) as archive:
        members = archive.getmembers()
        prefix = path.name[: -len(".tar.gz")] + "/"
        names = set()
        for member in members:
            if not member.name.startswith(prefix):
                failures.append(f"{path.name}: {member.name} outside {prefix}")
                continue
            relative = member.name[len(prefix):]
            if member.issym() or member.islnk():
                failures.append(f"{path.name}: {relative} is a link")
            if member.isfile():
                names.add(relative)
        info = archive.extractfile(prefix + "PKG-INFO").read().decode()
    failures += metadata_failures(path.name, info)
    for name in sorted(names):
        parts = name.split("/")
        if parts[0] not in SDIST_TOP or any(p == "build" or p.startswith("build-") or p == "__pycache__" for p in parts):
            failures.append(f"{path.name}: {name} does not belong in it")
        if name.endswith((".so", ".o", ".a", ".whl")):
            failures.append(f"{path.name}: a built file, {name}")
    failures += [f"{path.name}: {n} is missing" for n in SDIST_NEEDED if n not in names]
    files = tracked(SDIST_TOP)
    if files is not None:
        failures += [f"{path.name}: the tracked {n} is missing" for n in sorted(files - names)]
        failures += [f"{path.name}: {n} is not tracked" for n in sorted(names - files - {"PKG-INFO"})]
    return failures


def extension_failures(wheel: str, arch: str, data: bytes) -> list[str]:
    failures = []
    elf = ELFFile(io.BytesIO(data))
    if elf["e_machine"] != MACHINES[arch]:
        failures.append(f"{wheel}: the extension is built for {elf['e_machine']}, not {arch}")
    dynamic = next(s for s in elf.iter_sections() if isinstance(s, DynamicSection))
    needed = {tag.needed for tag in dynamic.iter_tags() if tag.entry.d_tag == "DT_NEEDED"}
    failures += [f"{wheel}: the extension needs {n}" for n in sorted(needed - ALLOWED_LIBRARIES)]
    versions = {}
    for section in elf.iter_sections():
        if isinstance(section, GNUVerNeedSection):
            for library, auxiliaries in section.iter_versions():
                for auxiliary in auxiliaries:
                    versions[auxiliary.entry.vna_other] = (library.name, auxiliary.name)
                    match = re.fullmatch(r"GLIBC_(\d+)\.(\d+)(?:\.\d+)?", auxiliary.name)
                    if not match:
                        failures.append(f"{wheel}: {library.name} asked for version {auxiliary.name}")
                    elif tuple(map(int, match.groups())) > GLIBC:
                        failures.append(f"{wheel}: {library.name} asked for {auxiliary.name}, after glibc 2.17")
    symbols = elf.get_section_by_name(".dynsym")
    version_of = next((s for s in elf.iter_sections() if isinstance(s, GNUVerSymSection)), None)
    exported, cos_from = set(), None
    for index, symbol in enumerate(symbols.iter_symbols()):
        defined = symbol["st_shndx"] != "SHN_UNDEF"
        if defined and symbol["st_info"]["bind"] in ("STB_GLOBAL", "STB_WEAK"):
            exported.add(symbol.name)
        if symbol.name == "cos" and not defined and version_of is not None:
            cos_from = versions.get(version_of.get_symbol(index).entry["ndx"])
    if "PyInit__core" not in exported:
        failures.append(f"{wheel}: the extension does not export PyInit__core")
    failures += [f"{wheel}: the extension defines {n} itself" for n in sorted(exported & MATHS)]
    # Nothing of a C++ runtime leaves it but the replaceable allocation
    # functions and nanobind's exception types.
    for name in sorted(exported):
        if name.startswith("_ZNSt") or name.startswith("_ZSt") or name.startswith("__cxa") or name.startswith("_Unwind"):
            failures.append(f"{wheel}: the extension exports the C++ runtime's {name}")
    if cos_from is None or cos_from[0] != "libm.so.6":
        failures.append(f"{wheel}: cos is not taken from libm.so.6 ({cos_from})")
    return failures


def wheel_failures(path: pathlib.Path) -> list[str]:
    failures = []
    match = re.fullmatch(r"qtv-([^-]+)-(cp3\d+)-(cp3\d+)-(.+)\.whl", path.name)
    if not match:
        return [f"{path.name}: not a wheel name of the package"]
    _, python, abi, platforms = match.groups()
    arch = "aarch64" if platforms.endswith("aarch64") else "x86_64"
    wanted = {f"manylinux_{GLIBC[0]}_{GLIBC[1]}_{arch}", f"manylinux2014_{arch}"}
    if set(platforms.split(".")) != wanted:
        failures.append(f"{path.name}: platform tags {platforms}, not {sorted(wanted)}")
    with zipfile.ZipFile(path) as archive:
        names = archive.namelist()
        info = next(n for n in names if n.endswith(".dist-info/WHEEL"))
        tags = {line.split(": ", 1)[1] for line in archive.read(info).decode().splitlines() if line.startswith("Tag: ")}
        if tags != {f"{python}-{abi}-{p}" for p in wanted}:
            failures.append(f"{path.name}: WHEEL tags {sorted(tags)}")
        metadata = next(n for n in names if n.endswith(".dist-info/METADATA"))
        failures += metadata_failures(path.name, archive.read(metadata).decode())
        licences = [n for n in names if re.search(r"\.dist-info/(licenses/)?LICENSE$", n)]
        if not licences or b"MIT License" not in archive.read(licences[0]):
            failures.append(f"{path.name}: no LICENSE file")
        suffix = f".cpython-{python[2:]}-{arch}-linux-gnu.so"
        extensions = [n for n in names if n.endswith(".so")]
        if extensions != [f"qtv/_core{suffix}"]:
            failures.append(f"{path.name}: shared objects {extensions}, not qtv/_core{suffix} alone")
        for extension in extensions:
            failures += extension_failures(path.name, arch, archive.read(extension))
        for needed in ("qtv/__init__.py", "qtv/py.typed", "qtv/_core.pyi"):
            if needed not in names:
                failures.append(f"{path.name}: {needed} is missing")
    return failures


def main(folder: str) -> int:
    dist = pathlib.Path(folder)
    sdists, wheels = sorted(dist.glob("*.tar.gz")), sorted(dist.glob("*.whl"))
    failures = [] if len(sdists) == 1 else [f"{len(sdists)} source distributions"]
    for arch in ("x86_64", "aarch64"):
        if not any(w.name.endswith(f"{arch}.whl") for w in wheels):
            failures.append(f"no wheel for {arch}")
    for sdist in sdists:
        failures += sdist_failures(sdist)
    for wheel in wheels:
        failures += wheel_failures(wheel)
    for failure in failures:
        print("check_wheel_artefacts:", failure, file=sys.stderr)
    if not failures:
        print(f"check_wheel_artefacts: {', '.join(p.name for p in sdists + wheels)}: as they should be")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
