#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A private, headless KDE Plasma (5.27, Debian 12) Wayland desktop for the KDE tests:
#   a session D-Bus, PipeWire + WirePlumber + PipeWire's PulseAudio server (with a null
#   sink `zin_null` as the default sink), KWin (its virtual backend: one virtual output,
#   OpenGL on llvmpipe, no GPU), the desktop portal with only its KDE backend
#   (ScreenCast, GlobalShortcuts), and kded with Plasma's StatusNotifierItem watcher.
#
#   scripts/kde-desktop.sh run -- COMMAND [ARGS...]
#   scripts/kde-desktop.sh prepare
#
# COMMAND runs inside the session, as the session user, with WAYLAND_DISPLAY,
# DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR, XDG_CURRENT_DESKTOP=KDE, a fresh HOME and
# XDG folders, and ZIN_KDE_SESSION (the session folder; its pids/ folder holds the PID
# of every service by name, its log/ folder their output). Everything started here is
# stopped by PID when COMMAND ends, fails or the script is interrupted; the exit status
# is COMMAND's. KWin lets every client of this session use its fake-input protocol, so
# tests can press keys and move the pointer.
#
# The portal refuses callers of another user, so when called as root the session runs
# as the system user `zinplio-kde` (created if missing). When that user cannot reach
# COMMAND, COMMAND and the programs zinplio, zinplio-record and zinplio-export beside it
# are copied into the session.
#
# `prepare` (also done by `run` when needed) lays out what the Debian packages do not
# give as they are, in a cache folder (ZIN_KDE_CACHE, default build-test/kde-desktop):
#   - a copy of /usr/bin/kwin_wayland: the installed one carries the file capability
#     cap_sys_resource, and where that is not in the bounding set (containers, some
#     VMs) exec fails with "Operation not permitted"; a copy has no capability;
#   - Plasma's StatusNotifierItem watcher, a kded module that only plasma-workspace
#     ships (which would pull in systemd and a whole Plasma): the one file is taken
#     from the package (`apt-get download`, then `dpkg-deb -x`), which is not installed.
#
# Knobs:
#   ZIN_KDE_SIZE        the virtual output, default 1280x720
#   ZIN_KDE_USER        the session user when called as root, default zinplio-kde
#   ZIN_KDE_CACHE       the prepared files, default build-test/kde-desktop in this clone
#   ZIN_KDE_KEEP        keep the session folder (its logs) after the session ends
#   ZIN_DESKTOP_VERBOSE say what is started
# What it shares with scripts/wayland-desktop.sh is in scripts/session-common.sh.
set -uo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
SIZE=${ZIN_KDE_SIZE:-1280x720}
KDE_PORTAL=/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde
WATCHER_SO=usr/lib/x86_64-linux-gnu/qt5/plugins/kf5/kded/statusnotifierwatcher.so

DESKTOP_NAME=kde-desktop
# shellcheck source=scripts/session-common.sh
. "$HERE/session-common.sh"

# ------------------------------------------------------------------ inside the session
# Runs under dbus-run-session as the session user: starts the services, runs the
# command, stops the services by PID.
inner() {
  enter_session "$ZIN_KDE_SESSION"
  export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=KDE XDG_SESSION_DESKTOP=KDE
  export KDE_SESSION_VERSION=5 NO_AT_BRIDGE=1 QT_LINUX_ACCESSIBILITY_ALWAYS_ON=0

  start_pipewire
  # KWIN_WAYLAND_NO_PERMISSION_CHECKS opens the restricted globals (fake input among
  # them) to every client. KWIN_COMPOSE=O2 makes it composite with OpenGL on llvmpipe:
  # it picks QPainter for a software renderer otherwise (and "O" means QPainter too),
  # and window casts need OpenGL.
  KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 KWIN_COMPOSE=O2 \
    spawn kwin "$SESSION/bin/kwin_wayland" --virtual --width "${SIZE%x*}" --height "${SIZE#*x}" \
    --no-lockscreen --no-kactivities --socket wayland-0
  wait_for 30 "the Wayland socket" test -S "$XDG_RUNTIME_DIR/wayland-0" || fail
  wait_for 30 "KWin" has_name org.kde.KWin || fail
  export WAYLAND_DISPLAY=wayland-0
  # Services the bus starts on demand see the compositor too.
  dbus-update-activation-environment WAYLAND_DISPLAY XDG_CURRENT_DESKTOP XDG_SESSION_TYPE \
    XDG_SESSION_DESKTOP KDE_SESSION_VERSION XDG_RUNTIME_DIR HOME XDG_CONFIG_HOME XDG_DATA_HOME \
    XDG_CACHE_HOME NO_AT_BRIDGE
  QT_QPA_PLATFORM=wayland spawn portal-kde "$KDE_PORTAL"
  wait_for 20 "the KDE portal" has_name org.freedesktop.impl.portal.desktop.kde || fail
  # Only the KDE backend: xdg-desktop-portal would also start every other installed one
  # that implements an interface it lacks (the GNOME and GTK backends, for Settings).
  XDG_DESKTOP_PORTAL_DIR=$SESSION/portals spawn portal /usr/libexec/xdg-desktop-portal
  wait_for 20 "the desktop portal" has_name org.freedesktop.portal.Desktop || fail
  # kded does not load the watcher by itself here: asked to, it finds the module in the
  # session's plugin folder.
  QT_PLUGIN_PATH=$SESSION/plugins QT_QPA_PLATFORM=wayland spawn kded kded5
  wait_for 20 "kded" has_name org.kde.kded5 || fail
  dbus-send --session --print-reply --dest=org.kde.kded5 /kded org.kde.kded5.loadModule \
    string:statusnotifierwatcher >/dev/null
  wait_for 10 "the tray watcher" has_name org.kde.StatusNotifierWatcher || fail
  add_null_sink
  run_command "$@"
}

if [ "${1:-}" = "__inner" ]; then
  shift
  inner "$@"
fi

# ------------------------------------------------------------------ preparation
CACHE=${ZIN_KDE_CACHE:-$(cd "$HERE/.." && pwd)/build-test/kde-desktop}

prepare() {
  require_tools kded5 pipewire wireplumber pipewire-pulse dbus-run-session /usr/bin/kwin_wayland \
    /usr/libexec/xdg-desktop-portal "$KDE_PORTAL"
  mkdir -p "$CACHE" || die "cannot make $CACHE"
  # Two sessions starting at once prepare one after the other.
  exec 8>"$CACHE/.lock"
  flock 8
  # Again after every upgrade of KWin.
  if ! cmp -s /usr/bin/kwin_wayland "$CACHE/kwin_wayland"; then
    log "copying kwin_wayland"
    cp /usr/bin/kwin_wayland "$CACHE/kwin_wayland.new" && mv "$CACHE/kwin_wayland.new" "$CACHE/kwin_wayland" ||
      die "cannot copy kwin_wayland into $CACHE"
  fi
  if [ ! -f "$CACHE/plugins/kf5/kded/statusnotifierwatcher.so" ]; then
    log "taking the tray watcher out of plasma-workspace's package"
    local work
    work=$(mktemp -d "$CACHE/download.XXXXXX") || die "cannot make a folder in $CACHE"
    if ! (cd "$work" && apt-get download plasma-workspace >/dev/null 2>"$work/apt.log"); then
      # Lists that were never fetched know no such package yet.
      [ "$(id -u)" = 0 ] && apt-get update -qq >/dev/null 2>&1
      (cd "$work" && apt-get download plasma-workspace >/dev/null 2>"$work/apt.log") || {
        cat "$work/apt.log" >&2
        rm -rf "$work"
        die "cannot download plasma-workspace's package"
      }
    fi
    dpkg-deb -x "$work"/plasma-workspace_*.deb "$work/x" &&
      mkdir -p "$CACHE/plugins/kf5/kded" &&
      cp "$work/x/$WATCHER_SO" "$CACHE/plugins/kf5/kded/statusnotifierwatcher.so" || {
      rm -rf "$work"
      die "plasma-workspace's package holds no $WATCHER_SO"
    }
    rm -rf "$work"
  fi
  flock -u 8
  exec 8>&-
}

if [ "${1:-}" = "prepare" ] && [ $# -eq 1 ]; then
  prepare
  exit 0
fi

# ------------------------------------------------------------------ outside
if [ "${1:-}" != "run" ] || [ "${2:-}" != "--" ] || [ $# -lt 3 ]; then
  echo "usage: $0 run -- COMMAND [ARGS...]" >&2
  echo "       $0 prepare" >&2
  exit 2
fi
shift 2
prepare

session_user "${ZIN_KDE_USER:-zinplio-kde}"
make_session zinplio-kde
# KWin and the watcher go into the session too.
cp "$CACHE/kwin_wayland" "$SESSION/bin/kwin_wayland"
cp -r "$CACHE/plugins" "$SESSION/plugins"
cp /usr/share/xdg-desktop-portal/portals/kde.portal "$SESSION/portals/" ||
  die "no kde.portal (run scripts/setup.sh)"

# The command, reachable by the session user.
session_program "$1"
shift
finish_session

cleanup() {
  stop_runner
  [ -n "${ZIN_KDE_KEEP:-}" ] || rm -rf "$SESSION"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

run_inside ZIN_KDE_SESSION="$SESSION" ZIN_KDE_SIZE="$SIZE" -- "$program" "$@"
