#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A private, real desktop session for the integration tests and the headless demo:
#   Xvfb (1920x1080x24, RandR) on a free display, openbox, a system tray (trayer),
#   a session D-Bus with a notification daemon (dunst), and PulseAudio with a null
#   sink `zin_null` as default sink and a fake microphone (a 440 Hz sine played
#   into the null sink `mic_feed`, remapped as the default source `zin_mic`).
#
#   scripts/virtual-desktop.sh run -- COMMAND [ARGS...]
#
# COMMAND runs with DISPLAY, DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR, PULSE_SERVER
# and a temporary HOME / XDG_CONFIG_HOME / XDG_DATA_HOME / XDG_CACHE_HOME, so nothing
# touches the real user's folders. Everything started here is stopped by PID when
# COMMAND ends, fails or the script is interrupted; the exit status is COMMAND's.
set -uo pipefail

if [ "${1:-}" != "run" ] || [ "${2:-}" != "--" ] || [ $# -lt 3 ]; then
  echo "usage: $0 run -- COMMAND [ARGS...]" >&2
  exit 2
fi
shift 2

log() { [ -n "${ZIN_DESKTOP_VERBOSE:-}" ] && echo "virtual-desktop: $*" >&2; return 0; }
die() { echo "virtual-desktop: $*" >&2; exit 1; }

SESSION=$(mktemp -d /tmp/zinplio-desktop.XXXXXX) || die "cannot make a session folder"
PIDS=()

stop_all() {
  local i pid
  for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do
    pid=${PIDS[$i]}
    kill -TERM "$pid" 2>/dev/null || true
  done
  for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do
    pid=${PIDS[$i]}
    for _ in $(seq 15); do
      # An exited child of ours lingers as a zombie until reaped; wait reaps it.
      state=$(ps -o stat= -p "$pid" 2>/dev/null | tr -d ' ')
      [ -z "$state" ] || [[ "$state" == Z* ]] && break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  PIDS=()
  rm -rf "$SESSION"
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

wait_for() { # wait_for SECONDS DESCRIPTION COMMAND...
  local limit=$1 what=$2
  shift 2
  local deadline=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -ge $deadline ] && die "timed out waiting for $what"
    sleep 0.05
  done
}

# 1. Private folders and a clean environment.
export HOME="$SESSION/home" XDG_CONFIG_HOME="$SESSION/config" XDG_DATA_HOME="$SESSION/data"
export XDG_CACHE_HOME="$SESSION/cache" XDG_RUNTIME_DIR="$SESSION/runtime"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export NO_AT_BRIDGE=1
unset DBUS_SESSION_BUS_ADDRESS SESSION_MANAGER WAYLAND_DISPLAY PULSE_SERVER QT_QPA_PLATFORM

# 2. X server on a free display number.
( exec Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset +extension RANDR \
    3>"$SESSION/display" >"$SESSION/xvfb.log" 2>&1 ) &
PIDS+=($!)
wait_for 10 "Xvfb to pick a display" test -s "$SESSION/display"
export DISPLAY=":$(head -n1 "$SESSION/display")"
wait_for 10 "the X server" xdpyinfo
log "X server on $DISPLAY"

# 3. Session bus before anything that uses Qt or D-Bus.
bus_out=$(dbus-daemon --session --address="unix:path=$XDG_RUNTIME_DIR/bus" --print-address=1 \
  --print-pid=1 --fork --nopidfile) || die "dbus-daemon failed"
export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$bus_out")
PIDS+=("$(sed -n 2p <<<"$bus_out")")
log "session bus at $DBUS_SESSION_BUS_ADDRESS"

# 4. Window manager, tray, notification daemon.
( exec openbox --sm-disable >"$SESSION/openbox.log" 2>&1 ) &
PIDS+=($!)
wait_for 10 "the window manager" bash -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'
( exec trayer --edge top --align right --widthtype request --height 30 --SetDockType true \
    --SetPartialStrut true --transparent false --tint 0x333333 >"$SESSION/trayer.log" 2>&1 ) &
PIDS+=($!)
wait_for 10 "the system tray" bash -c 'xwininfo -root -tree | grep -q "\"panel\""'
( exec dunst >"$SESSION/dunst.log" 2>&1 ) &
PIDS+=($!)
wait_for 10 "the notification daemon" bash -c 'dbus-send --session --print-reply \
  --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner \
  string:org.freedesktop.Notifications | grep -q "boolean true"'

# 5. Sound server with a null sink and a sine-wave microphone.
mkdir -p "$XDG_RUNTIME_DIR/pulse"
cat >"$SESSION/pulse.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$XDG_RUNTIME_DIR/pulse/native
load-module module-null-sink sink_name=zin_null sink_properties=device.description=ZinPlio-Null
load-module module-null-sink sink_name=mic_feed sink_properties=device.description=Mic-Feed
load-module module-remap-source master=mic_feed.monitor source_name=zin_mic source_properties=device.description=ZinPlio-Mic
set-default-sink zin_null
set-default-source zin_mic
PA
export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"
( exec pulseaudio -n -F "$SESSION/pulse.pa" --exit-idle-time=-1 --daemonize=no \
    --use-pid-file=no --disallow-module-loading=no >"$SESSION/pulse.log" 2>&1 ) &
PIDS+=($!)
wait_for 10 "the sound server" pactl info
( exec sox -q -n -t pulseaudio mic_feed synth 86400 sine 440 vol 0.25 >"$SESSION/sox.log" 2>&1 ) &
PIDS+=($!)
log "desktop ready"

# The command runs in the background so that an interrupt reaches our trap at once;
# the trap stops the command first, then the desktop.
"$@" <&0 &
COMMAND_PID=$!
PIDS+=("$COMMAND_PID")
wait "$COMMAND_PID"
status=$?
exit "$status"
