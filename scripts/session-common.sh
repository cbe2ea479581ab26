# SPDX-License-Identifier: GPL-3.0-or-later
# shellcheck shell=bash
# What the headless desktops of the Wayland and KDE tests (scripts/wayland-desktop.sh,
# scripts/kde-desktop.sh) share. Sourced by each, outside the session and again inside
# it (the session folder holds a copy: the session user may not reach this clone), after
# it has set HERE (its own folder, where this file is too) and DESKTOP_NAME (its own file
# name without ".sh"; messages start with it). Both halves keep the session folder in
# SESSION.
#
# Outside, as the caller:
#   require_tools TOOL...        dies unless every TOOL is on PATH (or an executable path)
#   session_user DEFAULT         sets user (the session user: DEFAULT when called as root,
#                                created if missing; the caller otherwise) and as_user
#                                (the command prefix that runs as that user, or none)
#   make_session PREFIX          makes the session folder /tmp/PREFIX.XXXXXX with home/,
#                                bin/, portals/, the desktop's script and this file
#   session_program PROGRAM      sets program: PROGRAM as the session user reaches it
#                                (a copy in bin/, with its sibling programs, when needed)
#   finish_session               gives the session folder to the session user and writes
#                                its bus configuration (bus.conf)
#   run_inside VAR=VALUE... -- COMMAND [ARGS...]
#                                runs the script's inside (`__inner COMMAND ARGS`) as the
#                                session user on a session bus of its own, in a clean
#                                environment with these variables; exits with its status
#   stop_runner                  for the caller's EXIT trap: stops that run (by PID)
#
# Inside, under dbus-run-session as the session user:
#   enter_session FOLDER         sets SESSION, HOME and the XDG_* folders in FOLDER, and
#                                the traps that stop the services on TERM, INT and HUP
#   spawn NAME COMMAND...        starts a service, its PID in pids/NAME, its output in
#                                log/NAME.log
#   wait_for SECONDS WHAT COMMAND...   until COMMAND succeeds; shows the logs on timeout
#   has_name NAME                whether NAME is owned on the session bus
#   fail                         stops the services and exits 1
#   start_pipewire               PipeWire, WirePlumber and PipeWire's PulseAudio server
#   add_null_sink                the null sink zin_null as the default sink: the system
#                                sound, whose monitor the recorder captures
#   run_command COMMAND...       runs COMMAND, stops the services by PID, exits with its
#                                status

log() { [ -n "${ZIN_DESKTOP_VERBOSE:-}" ] && echo "$DESKTOP_NAME: $*" >&2; return 0; }
die() { echo "$DESKTOP_NAME: $*" >&2; exit 1; }

# stop_pid PID TENTHS: gives PID (a child) TENTHS tenths of a second to end, then kills it.
stop_pid() {
  local pid=$1
  for _ in $(seq "$2"); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}

# ------------------------------------------------------------------ inside the session
SERVICES=()
COMMAND_PID=

enter_session() {
  SESSION=$1
  export XDG_RUNTIME_DIR=$SESSION/run HOME=$SESSION/home
  export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
  mkdir -p -m 700 "$XDG_RUNTIME_DIR"
  mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$SESSION/log" "$SESSION/pids"
  # The command runs in the background and is waited for: a trap would wait for a
  # command in the foreground to end by itself.
  trap '[ -n "$COMMAND_PID" ] && kill -TERM "$COMMAND_PID" 2>/dev/null; stop_services; exit 143' \
    TERM INT HUP
}

spawn() { # spawn NAME COMMAND...
  local name=$1
  shift
  "$@" >"$SESSION/log/$name.log" 2>&1 &
  echo $! >"$SESSION/pids/$name"
  SERVICES+=("$name")
  log "started $name ($!)"
}

wait_for() { # wait_for SECONDS DESCRIPTION COMMAND...
  local limit=$1 what=$2
  shift 2
  local deadline=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    if [ $SECONDS -ge $deadline ]; then
      echo "$DESKTOP_NAME: timed out waiting for $what" >&2
      tail -n 15 "$SESSION"/log/*.log >&2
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
  for ((i = ${#SERVICES[@]} - 1; i >= 0; i--)); do
    pid=$(cat "$SESSION/pids/${SERVICES[$i]}" 2>/dev/null) && kill -TERM "$pid" 2>/dev/null
  done
  for ((i = ${#SERVICES[@]} - 1; i >= 0; i--)); do
    pid=$(cat "$SESSION/pids/${SERVICES[$i]}" 2>/dev/null) || continue
    stop_pid "$pid" 30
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

fail() { stop_services; exit 1; }

start_pipewire() {
  spawn pipewire pipewire
  wait_for 10 "PipeWire" test -S "$XDG_RUNTIME_DIR/pipewire-0" || fail
  spawn wireplumber wireplumber
  spawn pipewire-pulse pipewire-pulse
}

add_null_sink() {
  wait_for 10 "PipeWire's PulseAudio server" pactl info || fail
  pactl load-module module-null-sink sink_name=zin_null \
    sink_properties=device.description=zin_null >/dev/null
  pactl set-default-sink zin_null
}

run_command() {
  log "session ready"
  local status=0
  QT_QPA_PLATFORM=wayland "$@" &
  COMMAND_PID=$!
  wait "$COMMAND_PID" || status=$?
  COMMAND_PID=
  stop_services
  exit $status
}

# ------------------------------------------------------------------ outside
CLEAN_PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
RUNNER=

require_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || die "$tool is missing (run scripts/setup.sh)"
  done
}

session_user() {
  user=$(id -un)
  as_user=()
  if [ "$(id -u)" = 0 ]; then
    user=$1
    if ! id "$user" >/dev/null 2>&1; then
      useradd --system --user-group --no-create-home --home-dir /nonexistent \
        --shell /usr/sbin/nologin "$user" || die "cannot create the session user $user"
    fi
    as_user=(setpriv "--reuid=$user" "--regid=$user" --init-groups)
  fi
}

make_session() {
  SESSION=$(mktemp -d "/tmp/$1.XXXXXX") || die "cannot make a session folder"
  chmod 755 "$SESSION"
  mkdir -p "$SESSION/home/.local/share/flatpak/db" "$SESSION/bin" "$SESSION/portals"
  # The session user may not reach this clone: the scripts go into the session.
  cp "$HERE/$DESKTOP_NAME.sh" "$SESSION/$DESKTOP_NAME.sh"
  cp "$HERE/session-common.sh" "$SESSION/session-common.sh"
}

session_program() {
  program=$1
  if [[ "$program" == */* ]]; then
    program=$(cd "$(dirname "$program")" && pwd)/$(basename "$program")
    if [ ${#as_user[@]} -gt 0 ] && ! "${as_user[@]}" test -x "$program" 2>/dev/null; then
      local sibling
      for sibling in "$program" "$(dirname "$program")/zinplio-record" \
        "$(dirname "$program")/zinplio-export" "$(dirname "$program")/zinplio"; do
        [ -f "$sibling" ] && cp "$sibling" "$SESSION/bin/"
      done
      program=$SESSION/bin/$(basename "$program")
    fi
  fi
}

finish_session() {
  [ ${#as_user[@]} -gt 0 ] && chown -R "$user:$user" "$SESSION"
  # A session bus of our own; root may talk to it too (for debugging a stuck test).
  cat >"$SESSION/bus.conf" <<'CONF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <include>/usr/share/dbus-1/session.conf</include>
  <policy context="mandatory"><allow user="root"/></policy>
</busconfig>
CONF
}

run_inside() {
  local variables=()
  while [ "$1" != -- ]; do
    variables+=("$1")
    shift
  done
  shift
  log "session in $SESSION as $user"
  env -i PATH="$CLEAN_PATH" HOME="$SESSION/home" USER="$user" LOGNAME="$user" LANG=C.UTF-8 \
    "${variables[@]}" ZIN_DESKTOP_VERBOSE="${ZIN_DESKTOP_VERBOSE:-}" \
    ASAN_OPTIONS="${ASAN_OPTIONS:-}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-}" \
    "${as_user[@]}" dbus-run-session --config-file="$SESSION/bus.conf" -- \
    bash "$SESSION/$DESKTOP_NAME.sh" __inner "$@" </dev/null &
  RUNNER=$!
  local status=0
  wait "$RUNNER" || status=$?
  RUNNER=
  exit $status
}

stop_runner() {
  [ -n "$RUNNER" ] || return 0
  # dbus-run-session does not pass signals on: stop the inner script, which stops its
  # services; the bus ends when it does.
  local inner_pid
  inner_pid=$(pgrep -P "$RUNNER" -f "$DESKTOP_NAME.sh __inner" 2>/dev/null | head -1)
  [ -n "$inner_pid" ] && kill -TERM "$inner_pid" 2>/dev/null
  stop_pid "$RUNNER" 100
}
