#!/bin/sh
# Installs the Debian packages the build and the tests need, and only those that are
# missing. Works as root or through sudo, without a terminal.
set -eu

# chromium and a font render the study report in its tests (headless; as root with
# --no-sandbox).
packages="cmake ninja-build g++ make qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev
g++-mingw-w64-x86-64 tzdata chromium fonts-dejavu-core"
[ "${YEARFOLD_EXTRA_PACKAGES:-}" ] && packages="$packages $YEARFOLD_EXTRA_PACKAGES"

missing=""
for package in $packages; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $package"
    fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    run=""
elif command -v sudo >/dev/null 2>&1; then
    run="sudo -n"
else
    echo "Missing packages:$missing; run as root or install sudo." >&2
    exit 1
fi
echo "Installing:$missing"
export DEBIAN_FRONTEND=noninteractive
$run apt-get update -qq
# shellcheck disable=SC2086
$run apt-get install -y -qq --no-install-recommends $missing </dev/null
