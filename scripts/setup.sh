#!/usr/bin/env bash
# Installs every Debian 12 package that building, running and testing Velmora needs.
# Safe to run again: when everything is present it changes nothing.
set -euo pipefail

packages=(
    # build
    build-essential cmake ninja-build pkg-config ccache mold
    # the compiler (clang 16 compiles the project's coroutines correctly), its sanitizer
    # runtimes and the symbolizer their reports use
    clang-16 libclang-rt-16-dev llvm-16
    qt6-base-dev qt6-base-dev-tools qt6-svg-dev libgl-dev
    qcoro-qt6-dev libsecret-1-dev libvterm-dev libssl-dev
    # the phrase-key benchmark compares with "openssl kdf"
    openssl
    # tools the app runs
    age git rsync nodejs netcat-openbsd gzip coreutils bash procps
    # the encrypted Runner space (a gocryptfs folder mounted through FUSE) and the volume list
    gocryptfs fuse3 util-linux
    # asking the owner of the computer before the recovery phrase shows again (pkcheck, pkaction)
    polkitd
    # UEFI firmware for the QEMU virtual machine backend
    ovmf
    # running and testing without a display, and a real Secret Service
    xvfb xauth dbus dbus-x11 gnome-keyring libglib2.0-bin
    # the emoji the activity and log lines carry (a plain desktop draws them as boxes)
    fonts-noto-color-emoji
    # the desktop's opener of addresses (the browser, and "velmora:" back to the app), and the
    # browser stand-in of the sign-in test
    xdg-utils curl
)
# npm fetches the tests' Node tools below; a Node.js that brings its own npm needs no package.
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
        missing+=("$p")
    fi
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The polkit action the application checks before it shows the recovery phrase again.
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
policy=app.velmora.show-recovery-phrase.policy
if ! cmp -s "$repo/resources/polkit/$policy" "/usr/share/polkit-1/actions/$policy"; then
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    echo "Installing the polkit action $policy"
    "${sudo[@]}" install -D -m 0644 "$repo/resources/polkit/$policy" \
        "/usr/share/polkit-1/actions/$policy"
fi

# The Node tools the integration tests drive (an MCP client, the design tool's package manager),
# at the exact versions of their lock file, into the folder's node_modules (never committed).
tools="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tests/integrations/node-tools"
if [ ! -f "$tools/node_modules/.package-lock.json" ] ||
   [ "$tools/package-lock.json" -nt "$tools/node_modules/.package-lock.json" ]; then
    echo "Installing the tests' Node tools"
    (cd "$tools" && npm ci --no-audit --no-fund --loglevel=error)
fi
