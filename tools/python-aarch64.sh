#!/bin/sh
# The Python package for 64-bit Arm: the wheel cross-built from this tree
# with the aarch64 toolchain, and checked under qemu-user with Debian's
# arm64 Python and numpy (their packages unpacked into a root of their own,
# nothing installed for arm64), against the cross-built module of the
# linux-aarch64 suite.
#
#   tools/python-aarch64.sh VENV     (a host virtual environment with pip)
set -eu
cd "$(dirname "$0")/.."

venv=$1
work=build/python-aarch64
python_version=3.11
packages="libc6 libgcc-s1 libstdc++6 python${python_version}-minimal libpython${python_version}-minimal
    libpython${python_version}-stdlib libpython${python_version}-dev python3-numpy libexpat1 zlib1g libffi8
    libssl3 libbz2-1.0 liblzma5 libuuid1 libblas3 liblapack3 libgfortran5 libcrypt1"

tools/deps.sh g++-aarch64-linux-gnu qemu-user-static
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "python-aarch64: Debian's arm64 packages are needed: sudo dpkg --add-architecture arm64 && sudo apt-get update" >&2
        exit 1
    fi
    echo "python-aarch64: adding the arm64 architecture (for its packages' files; nothing is installed)" >&2
    dpkg --add-architecture arm64
    apt-get update -qq
fi

# The interpreter's root: the packages unpacked, the alternatives that
# dpkg would have set made by hand.
root=$work/root
if [ ! -x "$root/usr/bin/python${python_version}" ]; then
    rm -rf "$work/debs" "$root"
    mkdir -p "$work/debs" "$root"
    log=$PWD/$work/apt.log
    for package in $packages; do
        # (As root apt warns that it downloads without its sandbox user.)
        (cd "$work/debs" && apt-get download -qq "$package:arm64" 2>"$log") ||
            { cat "$log" >&2; echo "python-aarch64: cannot download $package:arm64" >&2; exit 1; }
    done
    for deb in "$work"/debs/*.deb; do dpkg-deb -x "$deb" "$root"; done
    ln -sf blas/libblas.so.3 "$root/usr/lib/aarch64-linux-gnu/libblas.so.3"
    ln -sf lapack/liblapack.so.3 "$root/usr/lib/aarch64-linux-gnu/liblapack.so.3"
fi
python="qemu-aarch64-static -L $root $root/usr/bin/python${python_version}"
interpreter=$($python -c 'import sys; print("%d.%d" % sys.version_info[:2])')
host=$("$venv/bin/python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
if [ "$interpreter" != "$host" ]; then
    echo "python-aarch64: the host's Python is $host, Debian's arm64 one $interpreter: the extension is built for one" >&2
    exit 1
fi

# The wheel: scikit-build-core and nanobind from PyPI, the target's headers
# from the unpacked root, the tag and suffix of the target.
echo "== python-aarch64: the wheel, cross-built" >&2
rm -rf "$work/wheel" "$work/site"
suffix=.cpython-$(echo "$interpreter" | tr -d .)-aarch64-linux-gnu.so
_PYTHON_HOST_PLATFORM=linux-aarch64 SETUPTOOLS_EXT_SUFFIX=$suffix \
    "$venv/bin/pip" wheel -q --no-deps -w "$work/wheel" . \
    -C cmake.args="--toolchain=$PWD/cmake/toolchain-aarch64-linux-gnu.cmake" \
    -C cmake.define.Python_INCLUDE_DIR="$PWD/$root/usr/include/python${python_version}" \
    -C cmake.define.CMAKE_CXX_FLAGS="-isystem $PWD/$root/usr/include" \
    -C build-dir="$work/build"
wheel=$(ls "$work"/wheel/qtv-*-linux_aarch64.whl)
"$venv/bin/python" -m zipfile -e "$wheel" "$work/site"

echo "== python-aarch64: $(basename "$wheel") under qemu-user" >&2
PYTHONPATH=$PWD/$work/site $python tests/check_wheel_aarch64.py data/daily-252.csv data/daily-252-qtv.csv \
    build/linux-aarch64/libQTV.so
