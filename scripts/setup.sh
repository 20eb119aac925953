#!/usr/bin/env bash
# Installs every Debian 12 package that building, running and testing Velmora needs.
# Safe to run again: when everything is present it changes nothing.
set -euo pipefail

packages=(
    # build
    build-essential cmake ninja-build pkg-config ccache mold
    qt6-base-dev qt6-base-dev-tools qt6-svg-dev libgl-dev
    qcoro-qt6-dev libsecret-1-dev libvterm-dev libssl-dev
    # tools the app runs
    age git rsync nodejs netcat-openbsd gzip coreutils bash procps
    # UEFI firmware for the QEMU virtual machine backend
    ovmf
    # running and testing without a display, and a real Secret Service
    xvfb xauth dbus dbus-x11 gnome-keyring libglib2.0-bin
    # the desktop's opener of addresses (the browser, and "velmora:" back to the app), and the
    # browser stand-in of the sign-in test
    xdg-utils curl
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
