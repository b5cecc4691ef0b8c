#!/bin/sh
# The Python package's distributions, for `pip install` without a compiler,
# built and then checked as a user would take them:
#
# - wheels for Linux x86-64, one for every CPython from 3.10 this machine has
#   (Debian's python3.11, and any other python3.N on PATH or under pyenv),
#   and for Linux aarch64, for CPython 3.11 (the version of Debian's arm64
#   Python, which tests it); tagged manylinux_2_17 (manylinux2014): Zig's
#   compilers (PyPI's ziglang, cmake/toolchain-zig.cmake) link them against
#   glibc 2.17's symbols with Zig's libc++ inside, so they load with any
#   glibc from 2.17 on and need no C++ runtime of the system's;
# - the source distribution.
#
# Each is checked (auditwheel names its tag, twine its metadata,
# tests/check_wheel_artefacts.py its contents), installed into a virtual
# environment of its own and tested against the module of the linux preset
# (or of linux-aarch64): the x86-64 wheel for 3.11 with the whole Python
# suite, the other wheels and the source distribution (built by pip with
# the machine's compiler) with the suite's value tests, which need numpy
# alone; the aarch64 wheel under qemu-user with Debian's arm64 Python
# (unpacked into a folder of its own, nothing installed for arm64) and
# numpy from PyPI.
#
#   tools/wheels.sh                                  into build/wheels/dist/
#   PYTHONS="python3.11 /opt/python3.12/bin/python3" tools/wheels.sh
#
# PYTHONS names the interpreters for x86-64 instead of every one found;
# Python 3.11 must be among them.
set -eu
cd "$(dirname "$0")/.."

out=build/wheels
dist=$out/dist
# The oldest glibc the wheels can target: aarch64's begins at 2.17, and
# against an older one Zig's libc++ has no aligned operator new (no
# aligned_alloc before 2.16), which nanobind needs.
glibc=2.17
jobs=$(nproc 2>/dev/null || echo 2)
started=$(date +%s)
step() { echo "== wheels: $* ($(($(date +%s) - started)) s)" >&2; }
fail() { echo "wheels: $*" >&2; exit 1; }

tools/deps.sh cmake g++ make binutils libgtest-dev googletest libbenchmark-dev libcli11-dev \
    g++-aarch64-linux-gnu qemu-user-static python3-venv python3-dev

# What the values are held against: the modules of the linux and
# linux-aarch64 presets (already built when the suites have run).
for preset in linux linux-aarch64; do
    if [ ! -f "build/$preset/libQTV.so" ]; then
        step "the module of the $preset preset"
        cmake --preset "$preset" >/dev/null
        cmake --build --preset "$preset" --target QTV --parallel "$jobs" >/dev/null
    fi
done

# The tools: one virtual environment, every package pinned by hash.
tools=$out/tools
if ! cmp -s tools/wheels-tools.txt "$tools/requirements.txt" 2>/dev/null; then
    step "the tools (Zig, scikit-build-core, nanobind, auditwheel, twine) from PyPI"
    rm -rf "$tools"
    /usr/bin/python3.11 -m venv "$tools"
    "$tools/bin/pip" install -q --require-hashes -r tools/wheels-tools.txt
    cp tools/wheels-tools.txt "$tools/requirements.txt"
fi
zig=$("$tools/bin/python" -c 'import os, ziglang; print(os.path.join(os.path.dirname(ziglang.__file__), "zig"))')
# Zig keeps the C++ runtime it builds for each target here.
ZIG_GLOBAL_CACHE_DIR=$PWD/$out/zig-cache
export ZIG_GLOBAL_CACHE_DIR
PATH=$PWD/$tools/bin:$PATH    # auditwheel runs patchelf
export PATH

# The interpreters: each CPython 3.10 or later once, the first found of a
# version (Debian's 3.11 before pyenv's).
if [ -z "${PYTHONS:-}" ]; then
    PYTHONS="/usr/bin/python3.11"
    for minor in 10 11 12 13 14 15; do PYTHONS="$PYTHONS python3.$minor"; done
    for python in "${PYENV_ROOT:-$HOME/.pyenv}"/versions/*/bin/python3; do
        [ -x "$python" ] && PYTHONS="$PYTHONS $python"
    done
fi
found=""
interpreters=""
for python in $PYTHONS; do
    version=$("$python" -c 'import sys, sysconfig
ok = sys.implementation.name == "cpython" and sys.version_info >= (3, 10) and not sysconfig.get_config_var("Py_GIL_DISABLED")
print("%d%d" % sys.version_info[:2] if ok else "")' 2>/dev/null) || continue
    [ -n "$version" ] || continue
    case " $found " in *" $version "*) continue ;; esac
    found="$found $version"
    interpreters="$interpreters $version:$(command -v "$python")"
done
case " $found " in *" 311 "*) ;; *) fail "no CPython 3.11 among: $PYTHONS" ;; esac
step "CPython versions for x86-64:$(echo "$found" | sed 's/ 3/ 3./g')"

rm -rf "$dist"
mkdir -p "$dist"

# The source distribution: named folders only (pyproject.toml), in seconds
# whatever else the tree holds.
step "the source distribution"
"$tools/bin/python" -m build --sdist --no-isolation -o "$dist" . >"$out/sdist.log" 2>&1 ||
    { cat "$out/sdist.log" >&2; fail "the source distribution did not build"; }
sdist=$(ls "$dist"/qtv-*.tar.gz)

# build_env VERSION PYTHON: a virtual environment with the build backend
# and nanobind at their pins, for builds without isolation.
build_env() {
    env=$out/cp$1/build-env
    if ! cmp -s tools/wheels-build.txt "$env/requirements.txt" 2>/dev/null; then
        rm -rf "$env"
        "$2" -m venv "$env"
        "$env/bin/pip" install -q --require-hashes -r tools/wheels-build.txt
        cp tools/wheels-build.txt "$env/requirements.txt"
    fi
}

# zig_wheel VERSION ARCH PYTHON-INCLUDE EXTRA-INCLUDE: the wheel of one
# CPython for one processor, from this tree, tagged by auditwheel into dist/.
zig_wheel() {
    work=$out/cp$1/$2
    rm -rf "$work/wheel"
    step "wheel for CPython $(echo "$1" | sed 's/^3/3./'), $2"
    "$out/cp$1/build-env/bin/pip" wheel -q --no-build-isolation --no-deps -w "$work/wheel" . \
        --config-settings=cmake.args="--toolchain=$PWD/cmake/toolchain-zig.cmake" \
        --config-settings=cmake.define.QTV_ZIG="$zig" \
        --config-settings=cmake.define.QTV_ZIG_TARGET="$2-linux-gnu.$glibc" \
        --config-settings=cmake.define.Python_INCLUDE_DIR="$3" \
        --config-settings=cmake.define.CMAKE_CXX_FLAGS="-isystem $4" \
        --config-settings=build-dir="$work/build" >"$work.log" 2>&1 ||
        { tail -n 40 "$work.log" >&2; fail "the wheel for cp$1 $2 did not build (log: $work.log)"; }
    auditwheel repair --plat auto -w "$dist" "$work"/wheel/qtv-*.whl >>"$work.log" 2>&1 ||
        { tail -n 20 "$work.log" >&2; fail "auditwheel did not tag the wheel for cp$1 $2"; }
}

for entry in $interpreters; do
    version=${entry%%:*}
    python=${entry#*:}
    build_env "$version" "$python"
    # Debian's pyconfig.h includes the real one from the multiarch folder
    # (<x86_64-linux-gnu/python3.11/pyconfig.h>), which the Zig compilers
    # (no system include folders) do not search: a folder that links it in.
    include=$PWD/$out/cp$version/include
    paths=$("$out/cp$version/build-env/bin/python" -c 'import os, re, sysconfig
include = sysconfig.get_paths()["include"]
with open(os.path.join(include, "pyconfig.h")) as header:
    found = re.search(r"#\s*include\s*<(\S+)/pyconfig\.h>", header.read())
folder = found.group(1) if found else "none"
print(include, folder, os.path.join(os.path.dirname(include), folder))')
    set -- $paths
    rm -rf "$include"
    if [ "$2" != none ]; then
        mkdir -p "$include/$(dirname "$2")"
        ln -s "$3" "$include/$2"
    fi
    zig_wheel "$version" x86_64 "$1" "$include"
done

# The aarch64 wheel: Debian's arm64 Python 3.11 (its packages unpacked)
# supplies the headers and, under qemu-user, runs the tests.
python_version=3.11
root=$out/aarch64-root
packages="libc6 libgcc-s1 libstdc++6 python${python_version}-minimal libpython${python_version}-minimal
    libpython${python_version}-stdlib libpython${python_version}-dev libexpat1 zlib1g libffi8
    libssl3 libbz2-1.0 liblzma5 libuuid1 libcrypt1"
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    if [ "$(id -u)" -ne 0 ]; then
        fail "Debian's arm64 packages are needed: sudo dpkg --add-architecture arm64 && sudo apt-get update"
    fi
    echo "wheels: adding the arm64 architecture (for its packages' files; nothing is installed)" >&2
    dpkg --add-architecture arm64
    apt-get update -qq
fi
if [ ! -x "$root/usr/bin/python${python_version}" ]; then
    step "Debian's arm64 Python, unpacked"
    rm -rf "$out/aarch64-debs" "$root"
    mkdir -p "$out/aarch64-debs" "$root"
    log=$PWD/$out/aarch64-apt.log
    for package in $packages; do
        # (As root apt warns that it downloads without its sandbox user.)
        (cd "$out/aarch64-debs" && apt-get download -qq "$package:arm64" 2>"$log") ||
            { cat "$log" >&2; fail "cannot download $package:arm64"; }
    done
    for deb in "$out"/aarch64-debs/*.deb; do dpkg-deb -x "$deb" "$root"; done
fi
qemu="qemu-aarch64-static -L $PWD/$root"
arm_version=$($qemu "$root/usr/bin/python${python_version}" -c 'import sys; print("%d%d" % sys.version_info[:2])')
[ "$arm_version" = 311 ] || fail "Debian's arm64 Python is $arm_version, not 3.11"
SETUPTOOLS_EXT_SUFFIX=.cpython-311-aarch64-linux-gnu.so _PYTHON_HOST_PLATFORM=linux-aarch64 \
    zig_wheel 311 aarch64 "$PWD/$root/usr/include/python${python_version}" "$PWD/$root/usr/include"

# Checks of the files themselves.
step "auditwheel, twine, contents"
for wheel in "$dist"/*.whl; do
    case $wheel in
        *-manylinux_${glibc%.*}_${glibc#*.}_x86_64*.whl | *manylinux_${glibc%.*}_${glibc#*.}_x86_64.whl) arch=x86_64 ;;
        *manylinux_${glibc%.*}_${glibc#*.}_aarch64*.whl) arch=aarch64 ;;
        *) fail "$(basename "$wheel"): not tagged manylinux_${glibc%.*}_${glibc#*.}" ;;
    esac
    auditwheel show "$wheel" >"$out/auditwheel.txt" 2>&1 || { cat "$out/auditwheel.txt" >&2; fail "auditwheel show failed"; }
    tr -s ' \n' ' ' <"$out/auditwheel.txt" | grep -q "consistent with the following platform tag: \"manylinux_${glibc%.*}_${glibc#*.}_$arch\"" ||
        { cat "$out/auditwheel.txt" >&2; fail "$(basename "$wheel"): auditwheel names another tag"; }
done
twine check --strict "$dist"/*
"$tools/bin/python" tests/check_wheel_artefacts.py "$dist"

# installed_checks PYTHON...: the checks of an installed package that the
# suite does not make: where it was installed, its metadata, the sample, and
# the extension's cos bound to the system's maths library when it loads.
installed_checks() {
    "$@" tests/check_wheel_installed.py data/daily-252.csv data/daily-252-qtv.csv "$module"
    LD_DEBUG=bindings "$@" -c 'import qtv' 2>"$out/bindings.txt"
    bound=$(grep -E "/qtv/_core\.cpython[^ /]*\.so \[0\] to [^ ]*/libm\.so\.6 \[0\]: normal symbol .cos'" \
        "$out/bindings.txt") || fail "the extension's cos is not the system's libm.so.6 (see $out/bindings.txt)"
    echo "wheels: ${bound#*binding }" >&2
}
value_tests="tests/python/test_numpy.py tests/python/test_stream.py tests/python/test_package.py"

# Each x86-64 wheel in a virtual environment of its own.
module=$PWD/build/linux/libQTV.so
for entry in $interpreters; do
    version=${entry%%:*}
    python=${entry#*:}
    env=$out/cp$version/test-env
    # (3.11's is the environment the benchmarks run in.)
    [ "$version" = 311 ] && env=build/python/venv
    wheel=$(ls "$dist"/qtv-*-cp$version-cp$version-*x86_64*.whl)
    step "$(basename "$wheel"): installed and tested"
    rm -rf "$env"
    "$python" -m venv "$env"
    if [ "$version" = 311 ]; then
        "$env/bin/pip" install -q -r python/requirements-test.txt
        tests=tests/python
    else
        "$env/bin/pip" install -q -r tools/wheels-test.txt
        tests=$value_tests
    fi
    "$env/bin/pip" install -q --no-index "$wheel"
    # shellcheck disable=SC2086
    QTV_MODULE=$module "$env/bin/python" -m pytest -q -p no:cacheprovider $tests
    installed_checks "$env/bin/python"
done

# The aarch64 wheel: a virtual environment of the arm64 Python, filled by
# this machine's pip for that platform (which takes only a wheel whose tag
# the platform accepts), numpy from PyPI as a user would have it.
env=$out/cp311/aarch64-test-env
wheel=$(ls "$dist"/qtv-*-cp311-cp311-*aarch64*.whl)
step "$(basename "$wheel"): installed and tested under qemu-user"
rm -rf "$env"
$qemu "$root/usr/bin/python${python_version}" -m venv --without-pip "$env"
# Its glibc is Debian 12's, 2.36: every manylinux tag up to that one.
platforms=""
minor=36
while [ "$minor" -ge "${glibc#*.}" ]; do
    platforms="$platforms --platform manylinux_2_${minor}_aarch64"
    minor=$((minor - 1))
done
for requirements in "-r tools/wheels-test.txt" "--no-index --no-deps $wheel"; do
    # shellcheck disable=SC2086
    "$tools/bin/pip" install -q --target "$env/lib/python${python_version}/site-packages" $platforms \
        --python-version "$python_version" --implementation cp --abi cp311 --only-binary=:all: $requirements
done
module=$PWD/build/linux-aarch64/libQTV.so
# (The emulator cannot start another arm64 process by itself: the test that
# imports the package in a child interpreter is left out here.)
# shellcheck disable=SC2086
QTV_MODULE=$module $qemu "$env/bin/python" -m pytest -q -p no:cacheprovider $value_tests \
    --deselect tests/python/test_package.py::test_optional_libraries_stay_unimported
installed_checks $qemu "$env/bin/python"

# The source distribution, built by pip in a fresh virtual environment with
# the build backend at its pins and the machine's own compiler.
env=$out/sdist-test-env
step "$(basename "$sdist"): built, installed and tested"
rm -rf "$env"
/usr/bin/python3.11 -m venv "$env"
"$env/bin/pip" install -q --require-hashes -r tools/wheels-build.txt
"$env/bin/pip" install -q -r tools/wheels-test.txt
"$env/bin/pip" install -q --no-index --no-build-isolation "$sdist"
module=$PWD/build/linux/libQTV.so
# shellcheck disable=SC2086
QTV_MODULE=$module "$env/bin/python" -m pytest -q -p no:cacheprovider $value_tests
installed_checks "$env/bin/python"

step "every distribution built, checked and tested:"
ls -l "$dist" >&2
