#!/usr/bin/env bash
# Runs a command on a private D-Bus session bus served by a real gnome-keyring daemon whose
# login keyring is created and unlocked with a random throw-away password. Meant to run
# inside run-isolated.sh, so the keyring files land in the test's temporary home.
set -uo pipefail

if [ -z "${VELMORA_KEYRING_SESSION:-}" ]; then
    exec env VELMORA_KEYRING_SESSION=1 dbus-run-session -- "$0" "$@"
fi

# Never let the keyring show an unlock prompt on the developer's screen.
unset DISPLAY WAYLAND_DISPLAY

# VELMORA_KEYRING_HOME, when set, is where the daemon keeps its keyring files (its
# XDG_DATA_HOME); the command keeps its own.
keyring_env=(env)
[ -z "${VELMORA_KEYRING_HOME:-}" ] || keyring_env=(env XDG_DATA_HOME="$VELMORA_KEYRING_HOME")
password=$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')
"${keyring_env[@]}" gnome-keyring-daemon --foreground --unlock --components=secrets \
    <<<"$password" >/dev/null &
daemon=$!
unset password
trap 'kill "$daemon" 2>/dev/null; wait "$daemon" 2>/dev/null' EXIT

# The daemon takes its bus name once it is ready; give it up to ten seconds.
ready=
for _ in $(seq 1 200); do
    if gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null |
        grep -q true; then
        ready=1
        break
    fi
    if ! kill -0 "$daemon" 2>/dev/null; then
        break
    fi
    sleep 0.05
done
if [ -z "$ready" ]; then
    echo "with-keyring: gnome-keyring-daemon did not come up" >&2
    exit 1
fi

"$@"
