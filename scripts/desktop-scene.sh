# SPDX-License-Identifier: GPL-3.0-or-later
# shellcheck shell=bash
# A scripted scene in the private virtual desktop, shared by the headless demo
# (scripts/demo.sh) and the README's screenshots (scripts/screenshots.sh). Sourced,
# inside `scripts/virtual-desktop.sh run -- …`, from the repository's root:
#   scene_windows                  opens xterm, xclock and xlogo at fixed places and
#                                  waits for them (their PIDs are added to scene_pids)
#   scene_record SECONDS LOGDIR    records the display with build/bin/zinplio-record while
#                                  the pointer moves, clicks and types; its output goes to
#                                  LOGDIR/record.out and record.err, the new recording
#                                  folder to stdout
#   scene_stop                     stops what scene_windows started
#   glide X0 Y0 X1 Y1 STEPS        a straight pointer path, ~60 moves a second

scene_pids=()

scene_windows() {
  ( exec xterm -geometry 90x24+120+140 -bg "#1e1e2e" -fg "#cdd6f4" -fa Monospace -fs 12 \
      -title "ZinPlio demo" 2>/dev/null ) &
  scene_pids+=($!)
  ( exec xclock -update 1 -geometry 240x240+1500+120 2>/dev/null ) &
  scene_pids+=($!)
  ( exec xlogo -geometry 360x360+1320+560 2>/dev/null ) &
  scene_pids+=($!)
  local class
  for class in xterm xclock xlogo; do
    xdotool search --sync --class "$class" >/dev/null
  done
  xdotool mousemove 960 540
  sleep 0.5
}

scene_stop() {
  local pid
  for pid in "${scene_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  scene_pids=()
}

glide() { # chained into one xdotool run: a process per move would be far slower
  local i args=()
  for ((i = 1; i <= $5; i++)); do
    args+=(mousemove $(($1 + ($3 - $1) * i / $5)) $(($2 + ($4 - $2) * i / $5)) sleep 0.016)
  done
  xdotool "${args[@]}"
}

scene_pointer() {
  local term
  term=$(xdotool search --class xterm | head -n1)
  glide 960 540 420 300 40
  xdotool click 1
  xdotool windowactivate --sync "$term" 2>/dev/null || true
  xdotool type --delay 40 "echo recorded by ZinPlio"
  xdotool key Return
  sleep 0.4
  glide 420 300 1620 240 60
  xdotool click 1
  sleep 0.5
  glide 1620 240 1500 740 40
  xdotool mousedown 1
  glide 1500 740 1560 780 20
  xdotool mouseup 1
  sleep 0.3
  glide 1500 740 700 700 50
  xdotool click 1
}

scene_record() {
  local seconds=$1 logs=$2 record
  # Recording runs in the background; the pointer starts once it says it records.
  build/bin/zinplio-record --seconds "$seconds" >"$logs/record.out" 2>"$logs/record.err" &
  record=$!
  until grep -q "recording into" "$logs/record.err" 2>/dev/null; do
    kill -0 "$record" 2>/dev/null || { cat "$logs/record.err" >&2; return 1; }
    sleep 0.05
  done
  echo "Recording the display for $seconds s while the pointer moves, clicks and types…" >&2
  scene_pointer
  wait "$record" || { cat "$logs/record.err" >&2; return 1; }
  tail -n1 "$logs/record.out"
}
