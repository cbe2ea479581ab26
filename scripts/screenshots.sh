#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The README's screenshots, made in a private virtual desktop (scripts/virtual-desktop.sh)
# so that they can be made again whenever the interface changes:
#   scripts/screenshots.sh        (or `make screenshots`)
# It builds the release tree, records the scripted scene of the headless demo
# (scripts/desktop-scene.sh) with zinplio-record, starts ZinPlio, opens its tray menu,
# opens the recording in the editor from that menu, shows it in each format, exports a
# vertical clip with zinplio-export and takes one of its frames. The pictures go to
# docs/screenshots/, cropped and reduced to 256 colours; the logs of the run to
# screenshots-output/.
#
# The editor's format buttons are clicked at their place in the control column (offsets
# from the window's right edge, below); each click is checked against the setting the
# editor saves, so a layout that moved them makes the run fail instead of taking three
# pictures of one format.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" != --inside ]; then
  mkdir -p screenshots-output docs/screenshots
  if ! scripts/build.sh release zinplio zinplio-record zinplio-export \
      >screenshots-output/build.log 2>&1; then
    tail -n 30 screenshots-output/build.log >&2
    echo "screenshots: the release build failed (see screenshots-output/build.log)" >&2
    exit 1
  fi
  exec scripts/virtual-desktop.sh run -- "$0" --inside
fi

# ---- inside the virtual desktop ----
shots=$PWD/docs/screenshots
logs=$PWD/screenshots-output
source scripts/desktop-scene.sh
app=
stop_app() {
  [ -n "$app" ] || return 0
  kill "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  app=
}
trap 'stop_app; scene_stop' EXIT
fail() { echo "screenshots: $*" >&2; exit 1; }

# Where the editor's format buttons are: x from the window's right edge (the control
# column is 300 px wide with 16 px margins), y from its top.
declare -A segment_x=([vertical]=238 [horizontal]=138 [original]=50)
segment_y=115

wait_until() { # wait_until SECONDS DESCRIPTION COMMAND...
  local deadline=$((SECONDS + $1)) what=$2
  shift 2
  until "$@"; do
    [ $SECONDS -lt $deadline ] || fail "timed out waiting for $what"
    sleep 0.1
  done
}

# ZinPlio's visible windows wider than its tray icon: "ID WIDTHxHEIGHT+X+Y" a line.
windows() {
  local id
  for id in $(xdotool search --onlyvisible --classname '^zinplio$' 2>/dev/null || true); do
    xwininfo -id "$id" | awk -v id="$id" '/Absolute upper-left X/ { x = $NF }
      /Absolute upper-left Y/ { y = $NF } /Width:/ { w = $NF } /Height:/ { h = $NF }
      END { if (w > 40) printf "%s %dx%d+%d+%d\n", id, w, h, x, y }'
  done
}
has_window() { [ -n "$(windows)" ]; }
tray_icon() {
  xwininfo -root -tree | awk '/\("panel" "trayer"\)/ { panel = 1 }
    panel && /\("zinplio" "ZinPlio"\)/ && !found { print $1; found = 1 }'
}
has_tray_icon() { [ -n "$(tray_icon)" ]; }
# A PNG of 256 colours at most, the smallest that still looks like the screen.
squeeze() { # squeeze IN OUT [RESIZE]
  convert "$1" ${3:+-resize "$3"} -strip -dither None -colors 256 PNG8:"$2"
}
format_is() { # the format the editor saved last
  grep -q "\"format\": *\"$1\"" "$XDG_CONFIG_HOME/ZinPlio/defaults.json" 2>/dev/null
}

# 1. The recording: the demo's scene on a plain blue-grey desktop.
xsetroot -solid "#3b4252"
scene_windows
folder=$(scene_record 4 "$logs")
[ -f "$folder/track.json" ] || fail "zinplio-record made no recording (see $logs/record.err)"
echo "Recorded $folder"
scene_stop # a bare desktop behind the menu
xdotool mousemove 960 700

# 2. The tray menu, in English.
env -u LC_ALL -u LC_MESSAGES LANGUAGE=en LANG=en_US.UTF-8 build/bin/zinplio \
  >"$logs/zinplio.log" 2>&1 &
app=$!
wait_until 15 "the tray icon" has_tray_icon
icon=$(tray_icon)
sleep 1
xdotool mousemove --window "$icon" 11 14 click 1
wait_until 10 "the tray menu" has_window
sleep 0.5
read -r menu menu_geometry < <(windows)
IFS='x+' read -r _ mh mx my <<<"$menu_geometry"
# From a little left of the menu to the screen's right edge, the tray included.
left=$((mx > 24 ? mx - 24 : 0))
read -r screen_width _ < <(xdotool getdisplaygeometry)
import -window root -crop "$((screen_width - left))x$((my + mh + 16))+$left+0" +repage "$logs/menu.png"
squeeze "$logs/menu.png" "$shots/tray-menu.png"
echo "Tray menu:       $shots/tray-menu.png"

# 3. The editor, opened with the menu's "Edit Latest Recording" (the fifth item; the
#    keys skip the separator).
xdotool key Down Down Down Down Down Return
has_editor() { windows | grep -qv "^$menu "; }
wait_until 15 "the editor" has_editor
read -r editor editor_geometry < <(windows | grep -v "^$menu ")
IFS='x+' read -r ew _ _ _ <<<"$editor_geometry"
xdotool windowactivate --sync "$editor" 2>/dev/null || true
sleep 2
# Play into the recording to the zoom on the first click, while the pointer rests and
# the terminal is typed into (a second and a half), then pause.
xdotool mousemove --window "$editor" 200 200
xdotool key space
sleep 1.5
xdotool key space
xdotool mousemove 1900 1060
for format in vertical horizontal original; do
  xdotool mousemove --window "$editor" $((ew - segment_x[$format])) $segment_y click 1
  xdotool mousemove 1900 1060
  wait_until 5 "the editor to switch to $format (have the format buttons moved?)" \
    format_is "$format"
  sleep 2.5 # the preview's rebuild
  import -window "$editor" "$logs/editor-$format.png"
  squeeze "$logs/editor-$format.png" "$shots/editor-$format.png"
  echo "Editor, $format: $shots/editor-$format.png"
done
stop_app

# 4. An exported vertical clip and one of its frames.
clip=$logs/vertical.mp4
rm -f "$clip"
build/bin/zinplio-export "$folder" "$clip" --format vertical >"$logs/export.log" 2>&1 ||
  { cat "$logs/export.log" >&2; fail "zinplio-export failed"; }
ffmpeg -v error -y -ss 1.5 -i "$clip" -frames:v 1 "$logs/export-frame.png"
squeeze "$logs/export-frame.png" "$shots/export-frame.png" 405x720
echo "Exported frame:  $shots/export-frame.png"
