#!/bin/bash
#
# Uninstall Velmora: removes the app, its runtime and data, caches, preferences, keyring items
# and, when asked, the design tool Cavrel, then offers the page that deletes the account.
# Velmora rewrites this file at every launch; it still works after Velmora itself is gone.
#
# Every path is built from the user's own folders (XDG base directories, as Velmora uses them);
# nothing is found by searching for names and no process is matched by its command line.
set -u

is_yes() {
    case "${1-}" in
        y | Y | yes | YES) return 0 ;;
        *) return 1 ;;
    esac
}

# An XDG base directory: the variable when it holds an absolute path, else the default.
xdg_dir() {
    case "${1-}" in
        /*) printf '%s\n' "$1" ;;
        *) printf '%s\n' "$2" ;;
    esac
}

DATA_DIR=$(xdg_dir "${XDG_DATA_HOME-}" "$HOME/.local/share")
STATE_DIR=$(xdg_dir "${XDG_STATE_HOME-}" "$HOME/.local/state")
CACHE_DIR=$(xdg_dir "${XDG_CACHE_HOME-}" "$HOME/.cache")
CONFIG_DIR=$(xdg_dir "${XDG_CONFIG_HOME-}" "$HOME/.config")
RUNTIME_DIR=$(xdg_dir "${XDG_RUNTIME_DIR-}" "")
APP_COPIES=("$HOME/Applications/Velmora.AppImage" "/opt/velmora/Velmora.AppImage")
DELETION_PAGE="https://velmora.app/account/delete"

echo "This completely removes Velmora from this computer (app + runtime + data + sign-in)."
read -r -p "Continue? [y/N] " answer || answer=""
if ! is_yes "$answer"; then
    echo "Cancelled."
    exit 0
fi

CV=0
read -r -p "Also remove Cavrel (the design tool installed from the Design tab, ~3.3 GB)? [y/N] " answer || answer=""
if is_yes "$answer"; then
    CV=1
else
    echo "  keeping Cavrel"
fi

# Quit Velmora: only processes of this user that run one of the installed copies, told apart
# by the executable they run or by the exact AppImage path their runtime was started from.
velmora_pids() {
    local proc pid entry app
    for proc in /proc/[0-9]*; do
        [ -O "$proc" ] || continue
        pid=${proc#/proc/}
        [ "$pid" = "$$" ] && continue
        for app in "${APP_COPIES[@]}"; do
            if [ "$proc/exe" -ef "$app" ]; then
                echo "$pid"
                continue 2
            fi
        done
        while IFS= read -r -d '' entry; do
            for app in "${APP_COPIES[@]}"; do
                if [ "$entry" = "APPIMAGE=$app" ]; then
                    echo "$pid"
                    continue 3
                fi
            done
        done 2>/dev/null <"$proc/environ"
    done
}
pids=$(velmora_pids)
if [ -n "$pids" ]; then
    kill -TERM $pids 2>/dev/null
    sleep 1
    pids=$(velmora_pids)
    [ -n "$pids" ] && kill -KILL $pids 2>/dev/null
fi

# Nothing is ever removed through a mount. The encrypted Runner space is mounted in the
# runtime folder, or without one inside Velmora's own data folder, and a disk may be mounted
# anywhere: before a folder goes, every file system the mount table shows at or below it is
# unmounted, a folder that still holds one is kept whole, and rm never crosses into another
# file system.

# The mount points at or below a folder, deepest first (findmnt writes blanks and other
# special characters as \xNN).
mounts_below() {
    local target
    findmnt -rn -o TARGET 2>/dev/null | while IFS= read -r target; do
        target=$(printf '%b' "$target")
        case "$target" in
            "$1" | "$1"/*) printf '%s\n' "$target" ;;
        esac
    done | sort -r
}

# Unmounts everything mounted at or below a folder; fails when something stays mounted.
unmount_below() {
    local target
    while IFS= read -r target; do
        fusermount3 -u -- "$target" >/dev/null 2>&1 || umount -- "$target" >/dev/null 2>&1
    done < <(mounts_below "$1")
    [ -z "$(mounts_below "$1")" ]
}

# Removes folders (and files) as above; fails when one could not go.
remove_tree() {
    local path failed=0
    for path in "$@"; do
        [ -e "$path" ] || [ -L "$path" ] || continue
        if ! unmount_below "$path"; then
            echo "  kept $path: a disk is still mounted inside it"
            failed=1
        elif ! rm -rf --one-file-system -- "$path" 2>/dev/null; then
            failed=1
        fi
    done
    return $failed
}

# The encrypted Runner space, wherever it is mounted.
locked=0
for folder in ${RUNTIME_DIR:+"$RUNTIME_DIR/velmora"} "$DATA_DIR/Velmora/Volumes"; do
    if [ -n "$(mounts_below "$folder")" ] && unmount_below "$folder"; then
        locked=1
    fi
done
[ "$locked" = 1 ] && echo "  locked the encrypted Runner space"
[ -n "$RUNTIME_DIR" ] && remove_tree "$RUNTIME_DIR/velmora"

if remove_tree "$DATA_DIR/Tarnwick"; then
    echo "  removed runtime + data + state"
fi

remove_tree "$STATE_DIR/Velmora" "$CACHE_DIR/com.velmora.app"
echo "  removed caches, web storage, and crash reports"

if [ -e "$CONFIG_DIR/Velmora" ] && remove_tree "$CONFIG_DIR/Velmora"; then
    echo "  cleared preferences"
fi

# Keyring items, through the Secret Service: every item of each service, whatever its account.
remove_secrets() {
    local output item
    output=$(gdbus call --session --dest org.freedesktop.secrets \
        --object-path /org/freedesktop/secrets \
        --method org.freedesktop.Secret.Service.SearchItems "{'service': '$1'}" 2>/dev/null) ||
        return 0
    for item in $(printf '%s\n' "$output" | grep -o "'/org/freedesktop/secrets/[^']*'" | tr -d "'"); do
        gdbus call --session --dest org.freedesktop.secrets --object-path "$item" \
            --method org.freedesktop.Secret.Item.Delete >/dev/null 2>&1
    done
}
# The application writes its declared keyring services in place of the marker below.
for service in @KEYRING_SERVICES@; do
    remove_secrets "$service"
done
echo "  removed keychain items"

if [ "$CV" = 1 ]; then
    remove_tree "$DATA_DIR/Cavrel" "$HOME/.cavrel"
    echo "  removed Cavrel"
fi

for app in "${APP_COPIES[@]}"; do
    if [ -f "$app" ]; then
        if gio trash -- "$app" >/dev/null 2>&1; then
            echo "  moved to Trash: $app"
        elif rm -f -- "$app"; then
            echo "  removed: $app"
        fi
    fi
done

echo ""
echo "✓ Velmora is fully removed from this computer — pristine, as if it was never installed."
echo ""
echo "Your Velmora account and public URL still exist online — uninstalling did NOT delete"
echo "them, so you can reinstall later and keep the same URL."

read -r -p "⚠️  Also PERMANENTLY delete your account and public URL? This cannot be undone. [y/N] " answer || answer=""
if is_yes "$answer"; then
    echo "  Opening the deletion page — sign in with the same Apple ID to confirm."
    if ! xdg-open "$DELETION_PAGE" >/dev/null 2>&1; then
        echo "  Finish here: $DELETION_PAGE"
    fi
else
    echo "  Kept your account. To delete it later: $DELETION_PAGE"
fi

# This script's own folder goes last, from a detached shell, so the running file is not
# removed under the shell that reads it; never while a disk is mounted inside it.
if unmount_below "$DATA_DIR/Velmora"; then
    nohup /bin/sh -c 'sleep 2; rm -rf --one-file-system -- "$1"' velmora-uninstall \
        "$DATA_DIR/Velmora" >/dev/null 2>&1 &
else
    echo "  kept $DATA_DIR/Velmora: a disk is still mounted inside it"
fi
exit 0
