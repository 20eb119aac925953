#!/usr/bin/env bash
# Runs a command on a private D-Bus session bus whose Secret Service never answers.
#   silent  the keyring's bus name is activatable, but what starts never takes it, so every
#           keyring call waits on the activation
#   prompt  gnome-keyring comes up without a login keyring on a virtual X display: storing a
#           secret opens a prompt to create one, which nobody answers
# Meant to run inside run-isolated.sh, so the bus and keyring files land in the test's home.
set -uo pipefail

mode=${1:?usage: with-stalled-keyring.sh silent|prompt command...}
shift
export VELMORA_STALLED_KEYRING="$mode"

case "$mode" in
silent)
    folder=$(mktemp -d "${VELMORA_TEST_ROOT:-${TMPDIR:-/tmp}}/stalled-bus.XXXXXX")
    mkdir -p "$folder/services"
    # The bus gives up on the activation once the stand-in exits. It lets go of the output
    # it inherits, so that nothing waits on it after the bus is gone.
    cat >"$folder/services/org.freedesktop.secrets.service" <<SERVICE
[D-BUS Service]
Name=org.freedesktop.secrets
Exec=/bin/sh -c "exec sleep 60 </dev/null >/dev/null 2>&1"
SERVICE
    cat >"$folder/session.conf" <<CONFIG
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:tmpdir=$folder</listen>
  <servicedir>$folder/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
  <limit name="service_start_timeout">120000</limit>
</busconfig>
CONFIG
    unset DISPLAY WAYLAND_DISPLAY
    exec dbus-run-session --config-file="$folder/session.conf" -- "$@"
    ;;
prompt)
    # The session bus's own service files start gnome-keyring and its prompter on demand.
    unset WAYLAND_DISPLAY
    exec xvfb-run -a dbus-run-session -- "$@"
    ;;
*)
    echo "with-stalled-keyring: unknown mode $mode" >&2
    exit 2
    ;;
esac
