#!/bin/sh
# Installs the Debian packages the build and the test suite need.
#
#   tools/deps.sh [PACKAGE...]
#
# With no arguments: the packages every suite needs.  As root, missing
# packages are installed with apt-get; otherwise the script names them and
# fails.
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
    echo "deps: install them with: sudo apt-get install$missing" >&2
    exit 1
fi
echo "deps: installing$missing" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
# shellcheck disable=SC2086
apt-get install -y -qq --no-install-recommends $missing >/dev/null
