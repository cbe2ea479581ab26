#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A private, headless Wayland desktop for the Wayland tests:
#   a session D-Bus, PipeWire + WirePlumber + PipeWire's PulseAudio server (with a null
#   sink `zin_null` as the default sink), mutter (headless, one virtual monitor, GNOME's
#   screen-cast and remote-desktop services), the desktop portal with only its GNOME
#   backend (ScreenCast), and a StatusNotifierItem watcher for tray tests.
#
#   scripts/wayland-desktop.sh run -- COMMAND [ARGS...]
#
# COMMAND runs inside the session, as the session user, with WAYLAND_DISPLAY,
# DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR, a fresh HOME and XDG folders, and
# ZIN_WAYLAND_SESSION (the session folder; its pids/ folder holds the PID of every
# service, by name). Everything started here is stopped by PID when COMMAND ends, fails
# or the script is interrupted; the exit status is COMMAND's.
#
# The portal refuses callers of another user and mutter will not run as root, so when
# called as root the session runs as the system user `zinplio-wl` (created if missing).
# When that user cannot reach COMMAND (a build tree under a private home), COMMAND and
# the programs zinplio-record and zinplio-export beside it are copied into the session.
#
# Knobs:
#   ZIN_WAYLAND_SIZE        the virtual monitor, default 1280x720
#   ZIN_WAYLAND_PERMISSION  a portal permission-store file (a remembered screen-cast
#                           grant) put in place before the portal starts
#   ZIN_WAYLAND_TOKEN       a file with the restore token of that grant, put in the
#                           session folder as `restore-token`
#   ZIN_WAYLAND_USER        the session user when called as root, default zinplio-wl
#   ZIN_DESKTOP_VERBOSE     say what is started
set -uo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
SIZE=${ZIN_WAYLAND_SIZE:-1280x720}
CLEAN_PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin

log() { [ -n "${ZIN_DESKTOP_VERBOSE:-}" ] && echo "wayland-desktop: $*" >&2; return 0; }
die() { echo "wayland-desktop: $*" >&2; exit 1; }

# ------------------------------------------------------------------ inside the session
# Runs under dbus-run-session as the session user: starts the services, runs the
# command, stops the services by PID.
inner() {
  local session=$ZIN_WAYLAND_SESSION
  export XDG_RUNTIME_DIR=$session/run HOME=$session/home
  export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
  export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_DESKTOP=gnome
  export NO_AT_BRIDGE=1 GTK_A11Y=none GSETTINGS_BACKEND=memory
  mkdir -p -m 700 "$XDG_RUNTIME_DIR"
  mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$session/log" "$session/pids"
  local names=()

  spawn() { # spawn NAME COMMAND...
    local name=$1
    shift
    "$@" >"$session/log/$name.log" 2>&1 &
    echo $! >"$session/pids/$name"
    names+=("$name")
    log "started $name ($!)"
  }
  wait_for() { # wait_for SECONDS DESCRIPTION COMMAND...
    local limit=$1 what=$2
    shift 2
    local deadline=$((SECONDS + limit))
    until "$@" >/dev/null 2>&1; do
      if [ $SECONDS -ge $deadline ]; then
        echo "wayland-desktop: timed out waiting for $what" >&2
        tail -n 15 "$session"/log/*.log >&2
        return 1
      fi
      sleep 0.05
    done
  }
  has_name() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q 'boolean true'
  }
  stop_services() {
    local i pid
    for ((i = ${#names[@]} - 1; i >= 0; i--)); do
      pid=$(cat "$session/pids/${names[$i]}" 2>/dev/null) && kill -TERM "$pid" 2>/dev/null
    done
    for ((i = ${#names[@]} - 1; i >= 0; i--)); do
      pid=$(cat "$session/pids/${names[$i]}" 2>/dev/null) || continue
      for _ in $(seq 30); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
      done
      kill -KILL "$pid" 2>/dev/null
      wait "$pid" 2>/dev/null
    done
    # Services the bus started on demand (permission store, document portal, ...):
    # every process of this session's bus, found by its address, by PID.
    for pid in $(ls /proc | grep -E '^[0-9]+$'); do
      [ "$pid" = $$ ] && continue
      if { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null |
        grep -qxF "DBUS_SESSION_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS"; then
        [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = dbus-daemon ] && continue
        log "stopping $(cat "/proc/$pid/comm" 2>/dev/null) ($pid)"
        kill -TERM "$pid" 2>/dev/null
      fi
    done
  }
  # The command runs in the background and is waited for: a trap would wait for a
  # command in the foreground to end by itself.
  local command_pid=
  trap '[ -n "$command_pid" ] && kill -TERM "$command_pid" 2>/dev/null; stop_services; exit 143' \
    TERM INT HUP

  spawn pipewire pipewire
  wait_for 10 "PipeWire" test -S "$XDG_RUNTIME_DIR/pipewire-0" || { stop_services; exit 1; }
  spawn wireplumber wireplumber
  spawn pipewire-pulse pipewire-pulse
  spawn mutter mutter --wayland --headless --no-x11 --virtual-monitor "$SIZE"
  wait_for 30 "mutter" has_name org.gnome.Mutter.ScreenCast || { stop_services; exit 1; }
  wait_for 10 "the Wayland socket" test -S "$XDG_RUNTIME_DIR/wayland-0" || { stop_services; exit 1; }
  export WAYLAND_DISPLAY=wayland-0
  # Services the bus starts on demand see the compositor too.
  dbus-update-activation-environment WAYLAND_DISPLAY XDG_CURRENT_DESKTOP XDG_SESSION_TYPE \
    XDG_RUNTIME_DIR HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME NO_AT_BRIDGE GTK_A11Y \
    GSETTINGS_BACKEND
  spawn portal-gnome /usr/libexec/xdg-desktop-portal-gnome
  wait_for 15 "the GNOME portal" has_name org.freedesktop.impl.portal.desktop.gnome ||
    { stop_services; exit 1; }
  # Only the GNOME backend: xdg-desktop-portal would also start every other installed one
  # that implements an interface it lacks (GTK's, and KDE's where the KDE tests' packages
  # are installed).
  XDG_DESKTOP_PORTAL_DIR=$session/portals spawn portal /usr/libexec/xdg-desktop-portal
  wait_for 15 "the desktop portal" has_name org.freedesktop.portal.Desktop ||
    { stop_services; exit 1; }
  spawn sni-watcher status-notifier-watcher
  wait_for 10 "the tray watcher" has_name org.kde.StatusNotifierWatcher ||
    { stop_services; exit 1; }
  # The system sound: a null sink whose monitor the recorder captures.
  wait_for 10 "PipeWire's PulseAudio server" pactl info || { stop_services; exit 1; }
  pactl load-module module-null-sink sink_name=zin_null \
    sink_properties=device.description=zin_null >/dev/null
  pactl set-default-sink zin_null
  log "session ready"

  local status=0
  ZIN_WAYLAND_SESSION=$session QT_QPA_PLATFORM=wayland "$@" &
  command_pid=$!
  wait "$command_pid" || status=$?
  command_pid=
  stop_services
  exit $status
}

if [ "${1:-}" = "__inner" ]; then
  shift
  inner "$@"
fi

# ------------------------------------------------------------------ outside
if [ "${1:-}" != "run" ] || [ "${2:-}" != "--" ] || [ $# -lt 3 ]; then
  echo "usage: $0 run -- COMMAND [ARGS...]" >&2
  exit 2
fi
shift 2

for tool in mutter pipewire wireplumber pipewire-pulse status-notifier-watcher dbus-run-session; do
  command -v "$tool" >/dev/null || die "$tool is missing (run scripts/setup.sh)"
done

user=$(id -un)
as_user=()
if [ "$(id -u)" = 0 ]; then
  user=${ZIN_WAYLAND_USER:-zinplio-wl}
  if ! id "$user" >/dev/null 2>&1; then
    useradd --system --user-group --no-create-home --home-dir /nonexistent \
      --shell /usr/sbin/nologin "$user" || die "cannot create the session user $user"
  fi
  as_user=(setpriv "--reuid=$user" "--regid=$user" --init-groups)
fi

SESSION=$(mktemp -d /tmp/zinplio-wayland.XXXXXX) || die "cannot make a session folder"
chmod 755 "$SESSION"
mkdir -p "$SESSION/home/.local/share/flatpak/db" "$SESSION/bin" "$SESSION/portals"
# The session user may not reach this script's folder either.
cp "$HERE/wayland-desktop.sh" "$SESSION/wayland-desktop.sh"
cp /usr/share/xdg-desktop-portal/portals/gnome.portal "$SESSION/portals/" ||
  die "no gnome.portal (run scripts/setup.sh)"
if [ -n "${ZIN_WAYLAND_PERMISSION:-}" ]; then
  cp "$ZIN_WAYLAND_PERMISSION" "$SESSION/home/.local/share/flatpak/db/screencast" ||
    die "cannot read $ZIN_WAYLAND_PERMISSION"
fi
if [ -n "${ZIN_WAYLAND_TOKEN:-}" ]; then
  cp "$ZIN_WAYLAND_TOKEN" "$SESSION/restore-token" || die "cannot read $ZIN_WAYLAND_TOKEN"
fi

# The command, reachable by the session user.
program=$1
shift
if [[ "$program" == */* ]]; then
  program=$(cd "$(dirname "$program")" && pwd)/$(basename "$program")
  if [ ${#as_user[@]} -gt 0 ] && ! "${as_user[@]}" test -x "$program" 2>/dev/null; then
    for sibling in "$program" "$(dirname "$program")/zinplio-record" \
      "$(dirname "$program")/zinplio-export" "$(dirname "$program")/zinplio"; do
      [ -f "$sibling" ] && cp "$sibling" "$SESSION/bin/"
    done
    program=$SESSION/bin/$(basename "$program")
  fi
fi
[ ${#as_user[@]} -gt 0 ] && chown -R "$user:$user" "$SESSION"

# A session bus of our own; root may talk to it too (for debugging a stuck test).
cat >"$SESSION/bus.conf" <<'EOF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <include>/usr/share/dbus-1/session.conf</include>
  <policy context="mandatory"><allow user="root"/></policy>
</busconfig>
EOF

RUNNER=
cleanup() {
  if [ -n "$RUNNER" ]; then
    # dbus-run-session does not pass signals on: stop the inner script, which stops its
    # services; the bus ends when it does.
    local inner_pid
    inner_pid=$(pgrep -P "$RUNNER" -f "wayland-desktop.sh __inner" 2>/dev/null | head -1)
    [ -n "$inner_pid" ] && kill -TERM "$inner_pid" 2>/dev/null
    for _ in $(seq 100); do
      kill -0 "$RUNNER" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$RUNNER" 2>/dev/null
    wait "$RUNNER" 2>/dev/null
  fi
  rm -rf "$SESSION"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

log "session in $SESSION as $user"
env -i PATH="$CLEAN_PATH" HOME="$SESSION/home" USER="$user" LOGNAME="$user" LANG=C.UTF-8 \
  ZIN_WAYLAND_SESSION="$SESSION" ZIN_WAYLAND_SIZE="$SIZE" \
  ZIN_DESKTOP_VERBOSE="${ZIN_DESKTOP_VERBOSE:-}" ZIN_WAYLAND_KEEP_GRANT="${ZIN_WAYLAND_KEEP_GRANT:-}" \
  ASAN_OPTIONS="${ASAN_OPTIONS:-}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-}" \
  "${as_user[@]}" dbus-run-session --config-file="$SESSION/bus.conf" -- \
  bash "$SESSION/wayland-desktop.sh" __inner "$program" "$@" </dev/null &
RUNNER=$!
wait "$RUNNER"
status=$?
RUNNER=
exit $status
