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
set -uo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
SIZE=${ZIN_KDE_SIZE:-1280x720}
CLEAN_PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
KDE_PORTAL=/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde
WATCHER_SO=usr/lib/x86_64-linux-gnu/qt5/plugins/kf5/kded/statusnotifierwatcher.so

log() { [ -n "${ZIN_DESKTOP_VERBOSE:-}" ] && echo "kde-desktop: $*" >&2; return 0; }
die() { echo "kde-desktop: $*" >&2; exit 1; }

# ------------------------------------------------------------------ inside the session
# Runs under dbus-run-session as the session user: starts the services, runs the
# command, stops the services by PID.
inner() {
  local session=$ZIN_KDE_SESSION
  export XDG_RUNTIME_DIR=$session/run HOME=$session/home
  export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
  export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=KDE XDG_SESSION_DESKTOP=KDE
  export KDE_SESSION_VERSION=5 NO_AT_BRIDGE=1 QT_LINUX_ACCESSIBILITY_ALWAYS_ON=0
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
        echo "kde-desktop: timed out waiting for $what" >&2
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
  fail() { stop_services; exit 1; }

  spawn pipewire pipewire
  wait_for 10 "PipeWire" test -S "$XDG_RUNTIME_DIR/pipewire-0" || fail
  spawn wireplumber wireplumber
  spawn pipewire-pulse pipewire-pulse
  # KWIN_WAYLAND_NO_PERMISSION_CHECKS opens the restricted globals (fake input among
  # them) to every client. KWIN_COMPOSE=O2 makes it composite with OpenGL on llvmpipe:
  # it picks QPainter for a software renderer otherwise (and "O" means QPainter too),
  # and window casts need OpenGL.
  KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 KWIN_COMPOSE=O2 \
    spawn kwin "$session/bin/kwin_wayland" --virtual --width "${SIZE%x*}" --height "${SIZE#*x}" \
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
  XDG_DESKTOP_PORTAL_DIR=$session/portals spawn portal /usr/libexec/xdg-desktop-portal
  wait_for 20 "the desktop portal" has_name org.freedesktop.portal.Desktop || fail
  # kded does not load the watcher by itself here: asked to, it finds the module in the
  # session's plugin folder.
  QT_PLUGIN_PATH=$session/plugins QT_QPA_PLATFORM=wayland spawn kded kded5
  wait_for 20 "kded" has_name org.kde.kded5 || fail
  dbus-send --session --print-reply --dest=org.kde.kded5 /kded org.kde.kded5.loadModule \
    string:statusnotifierwatcher >/dev/null
  wait_for 10 "the tray watcher" has_name org.kde.StatusNotifierWatcher || fail
  # The system sound: a null sink whose monitor the recorder captures.
  wait_for 10 "PipeWire's PulseAudio server" pactl info || fail
  pactl load-module module-null-sink sink_name=zin_null \
    sink_properties=device.description=zin_null >/dev/null
  pactl set-default-sink zin_null
  log "session ready"

  local status=0
  ZIN_KDE_SESSION=$session QT_QPA_PLATFORM=wayland "$@" &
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

# ------------------------------------------------------------------ preparation
CACHE=${ZIN_KDE_CACHE:-$(cd "$HERE/.." && pwd)/build-test/kde-desktop}

prepare() {
  for tool in kded5 pipewire wireplumber pipewire-pulse dbus-run-session /usr/bin/kwin_wayland \
    /usr/libexec/xdg-desktop-portal "$KDE_PORTAL"; do
    command -v "$tool" >/dev/null || die "$tool is missing (run scripts/setup.sh)"
  done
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

user=$(id -un)
as_user=()
if [ "$(id -u)" = 0 ]; then
  user=${ZIN_KDE_USER:-zinplio-kde}
  if ! id "$user" >/dev/null 2>&1; then
    useradd --system --user-group --no-create-home --home-dir /nonexistent \
      --shell /usr/sbin/nologin "$user" || die "cannot create the session user $user"
  fi
  as_user=(setpriv "--reuid=$user" "--regid=$user" --init-groups)
fi

SESSION=$(mktemp -d /tmp/zinplio-kde.XXXXXX) || die "cannot make a session folder"
chmod 755 "$SESSION"
mkdir -p "$SESSION/home/.local/share/flatpak/db" "$SESSION/bin" "$SESSION/portals"
# The session user may not reach this clone: the script, KWin and the watcher go into
# the session.
cp "$HERE/kde-desktop.sh" "$SESSION/kde-desktop.sh"
cp "$CACHE/kwin_wayland" "$SESSION/bin/kwin_wayland"
cp -r "$CACHE/plugins" "$SESSION/plugins"
cp /usr/share/xdg-desktop-portal/portals/kde.portal "$SESSION/portals/" ||
  die "no kde.portal (run scripts/setup.sh)"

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
    inner_pid=$(pgrep -P "$RUNNER" -f "kde-desktop.sh __inner" 2>/dev/null | head -1)
    [ -n "$inner_pid" ] && kill -TERM "$inner_pid" 2>/dev/null
    for _ in $(seq 100); do
      kill -0 "$RUNNER" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$RUNNER" 2>/dev/null
    wait "$RUNNER" 2>/dev/null
  fi
  [ -n "${ZIN_KDE_KEEP:-}" ] || rm -rf "$SESSION"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

log "session in $SESSION as $user"
env -i PATH="$CLEAN_PATH" HOME="$SESSION/home" USER="$user" LOGNAME="$user" LANG=C.UTF-8 \
  ZIN_KDE_SESSION="$SESSION" ZIN_KDE_SIZE="$SIZE" ZIN_DESKTOP_VERBOSE="${ZIN_DESKTOP_VERBOSE:-}" \
  ASAN_OPTIONS="${ASAN_OPTIONS:-}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-}" \
  "${as_user[@]}" dbus-run-session --config-file="$SESSION/bus.conf" -- \
  bash "$SESSION/kde-desktop.sh" __inner "$program" "$@" </dev/null &
RUNNER=$!
wait "$RUNNER"
status=$?
RUNNER=
exit $status
