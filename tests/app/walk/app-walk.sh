#!/usr/bin/env bash
# Runs the application with its walker (velmora-walk: src/main.cpp and walk/AppWalk.cpp) on a
# prepared simulated guest, against the account service's stand-in, with a browser that follows
# the sign-in to its "velmora:" address, and fails on anything the walk, the sanitizers or Qt
# report. Runs inside a private session bus with a keyring (with-keyring.sh).
#   app-walk.sh <velmora-walk> <tarnwick-guest-sim> <velmora-cloud-sim>
set -euo pipefail
walker=$1 guest_sim=$2 cloud_sim=$3
source_dir=$(cd "$(dirname "$0")/../../.." && pwd)
root=$(mktemp -d "${TMPDIR:-/tmp}/velmora-walk.XXXXXX")
cloud=
cleanup() {
    [ -n "$cloud" ] && kill "$cloud" 2>/dev/null
    rm -rf "$root"
}
trap cleanup EXIT

while IFS= read -r assignment; do
    export "${assignment?}"
done < <("$source_dir/scripts/prepare-simulated-guest" "$root/guest")
export VELMORA_GUEST_SIM_PROGRAM=$guest_sim VELMORA_WEB_HOST=http://127.0.0.1:9

"$cloud_sim" --listen 127.0.0.1:0 --state "$root/cloud" >"$root/cloud.out" &
cloud=$!
for _ in $(seq 100); do
    grep -q '^listening on ' "$root/cloud.out" 2>/dev/null && break
    sleep 0.1
done
VELMORA_API_BASE=$(sed -n 's/^listening on //p' "$root/cloud.out")
[ -n "$VELMORA_API_BASE" ] || { echo "the account stand-in did not start" >&2; exit 1; }
export VELMORA_API_BASE

# A plain Debian desktop's opener, and a browser that takes the start page's redirect and hands
# the address to it, which launches the application again with it.
mkdir -p "$root/bin"
cat >"$root/bin/browser" <<'SCRIPT'
#!/bin/sh
target=$(curl -s -o /dev/null -w '%{redirect_url}' "$1") || exit 1
exec xdg-open "$target"
SCRIPT
chmod 700 "$root/bin/browser"
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID
export DISPLAY=:97 BROWSER=$root/bin/browser VELMORA_WALK=1

status=0
"$walker" >"$root/walk.log" 2>&1 || status=$?
cat "$root/walk.log"
fail=0
if [ "$status" -ne 0 ]; then
    echo "FAIL: the application ended with status $status" >&2
    fail=1
fi
if ! grep -q '^walk: finished$' "$root/walk.log"; then
    echo "FAIL: the walk did not finish cleanly" >&2
    fail=1
fi
if grep -E -q '^walk: problem|AddressSanitizer|runtime error:|deleted directly' "$root/walk.log"; then
    echo "FAIL: problems were reported (above)" >&2
    fail=1
fi
exit $fail
