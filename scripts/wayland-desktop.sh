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
# What it shares with scripts/kde-desktop.sh is in scripts/session-common.sh.
set -uo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
SIZE=${ZIN_WAYLAND_SIZE:-1280x720}
DESKTOP_NAME=wayland-desktop
# shellcheck source=scripts/session-common.sh
. "$HERE/session-common.sh"

# ------------------------------------------------------------------ inside the session
# Runs under dbus-run-session as the session user: starts the services, runs the
# command, stops the services by PID.
inner() {
  enter_session "$ZIN_WAYLAND_SESSION"
  export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_DESKTOP=gnome
  export NO_AT_BRIDGE=1 GTK_A11Y=none GSETTINGS_BACKEND=memory

  start_pipewire
  spawn mutter mutter --wayland --headless --no-x11 --virtual-monitor "$SIZE"
  wait_for 30 "mutter" has_name org.gnome.Mutter.ScreenCast || fail
  wait_for 10 "the Wayland socket" test -S "$XDG_RUNTIME_DIR/wayland-0" || fail
  export WAYLAND_DISPLAY=wayland-0
  # Services the bus starts on demand see the compositor too.
  dbus-update-activation-environment WAYLAND_DISPLAY XDG_CURRENT_DESKTOP XDG_SESSION_TYPE \
    XDG_RUNTIME_DIR HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME NO_AT_BRIDGE GTK_A11Y \
    GSETTINGS_BACKEND
  spawn portal-gnome /usr/libexec/xdg-desktop-portal-gnome
  wait_for 15 "the GNOME portal" has_name org.freedesktop.impl.portal.desktop.gnome || fail
  # Only the GNOME backend: xdg-desktop-portal would also start every other installed one
  # that implements an interface it lacks (GTK's, and KDE's where the KDE tests' packages
  # are installed).
  XDG_DESKTOP_PORTAL_DIR=$SESSION/portals spawn portal /usr/libexec/xdg-desktop-portal
  wait_for 15 "the desktop portal" has_name org.freedesktop.portal.Desktop || fail
  spawn sni-watcher status-notifier-watcher
  wait_for 10 "the tray watcher" has_name org.kde.StatusNotifierWatcher || fail
  add_null_sink
  run_command "$@"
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

require_tools mutter pipewire wireplumber pipewire-pulse status-notifier-watcher dbus-run-session
session_user "${ZIN_WAYLAND_USER:-zinplio-wl}"
make_session zinplio-wayland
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
session_program "$1"
shift
finish_session

cleanup() {
  stop_runner
  rm -rf "$SESSION"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

run_inside ZIN_WAYLAND_SESSION="$SESSION" ZIN_WAYLAND_SIZE="$SIZE" \
  ZIN_WAYLAND_KEEP_GRANT="${ZIN_WAYLAND_KEEP_GRANT:-}" -- "$program" "$@"
