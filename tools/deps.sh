#!/bin/sh
# Installs the Debian packages the build and the test suite need.
#
#   tools/deps.sh [PACKAGE...]
#
# With no arguments: the packages every Linux suite needs.  Packages named
# PACKAGE:i386 need the i386 architecture, which is added when missing.  As
# root, missing packages are installed with apt-get; otherwise the script
# names them and fails.
set -eu

packages=${*:-"cmake g++ make binutils libgtest-dev libbenchmark-dev"}

missing=""
for package in $packages; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $package"
    fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "deps: missing packages:$missing" >&2
    case "$missing" in
        *:i386*) echo "deps: first: sudo dpkg --add-architecture i386 && sudo apt-get update" >&2 ;;
    esac
    echo "deps: install them with: sudo apt-get install$missing" >&2
    exit 1
fi
case "$missing" in
    *:i386*)
        if ! dpkg --print-foreign-architectures | grep -qx i386; then
            echo "deps: adding the i386 architecture" >&2
            dpkg --add-architecture i386
        fi
        ;;
esac
echo "deps: installing$missing" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
# shellcheck disable=SC2086
apt-get install -y -qq --no-install-recommends $missing >/dev/null
