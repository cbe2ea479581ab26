#!/usr/bin/env bash
# The headless demo of `make run` on a machine without a display: inside a private
# virtual desktop it opens a few windows (xterm, xclock, xlogo), records the display
# with zinplio-record while a scripted pointer moves, clicks and types, then exports
# the recording to a vertical clip with zinplio-export. The recording folder and the
# clip are kept in ./demo-output/ (the desktop's HOME is temporary).
#   scripts/demo.sh [SECONDS]     default 8 seconds of recording
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-8}
out="$PWD/demo-output"
mkdir -p "$out"

# zinplio-export may still be in the works: the demo then records only and says so.
have_export=1
if ! scripts/build.sh release zinplio-record zinplio-export >"$out/build.log" 2>&1; then
  if scripts/build.sh release zinplio-record >>"$out/build.log" 2>&1; then
    have_export=0
  else
    tail -n 30 "$out/build.log" >&2
    echo "demo: zinplio-record does not build (see $out/build.log)" >&2
    exit 1
  fi
fi
[ -x build/bin/zinplio-export ] || have_export=0

export ZIN_DEMO_OUT="$out" ZIN_DEMO_SECONDS="$seconds" ZIN_DEMO_EXPORT="$have_export"
exec scripts/virtual-desktop.sh run -- bash -c '
set -euo pipefail
bin=$PWD/build/bin
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

echo "ZinPlio headless demo on virtual display $DISPLAY"
( exec xterm -geometry 90x24+120+140 -bg "#1e1e2e" -fg "#cdd6f4" -fa Monospace -fs 12 \
    -title "ZinPlio demo" 2>/dev/null ) &
pids+=($!)
( exec xclock -update 1 -geometry 240x240+1500+120 2>/dev/null ) &
pids+=($!)
( exec xlogo -geometry 360x360+1320+560 2>/dev/null ) &
pids+=($!)
for class in xterm xclock xlogo; do
  xdotool search --sync --class "$class" >/dev/null
done
term=$(xdotool search --class xterm | head -n1)
xdotool mousemove 960 540
sleep 0.5

# Recording runs in the background; the pointer script starts once it says it records.
"$bin/zinplio-record" --seconds "$ZIN_DEMO_SECONDS" >"$ZIN_DEMO_OUT/record.out" \
    2>"$ZIN_DEMO_OUT/record.err" &
record=$!
until grep -q "recording into" "$ZIN_DEMO_OUT/record.err" 2>/dev/null; do
  kill -0 "$record" 2>/dev/null || { cat "$ZIN_DEMO_OUT/record.err" >&2; exit 1; }
  sleep 0.05
done
echo "Recording the display for $ZIN_DEMO_SECONDS s while the pointer moves, clicks and types…"

glide() { # glide X0 Y0 X1 Y1 STEPS: a straight pointer path, ~60 moves a second,
           # chained into one xdotool run (a process per move would be far slower)
  local i args=()
  for ((i = 1; i <= $5; i++)); do
    args+=(mousemove $(( $1 + ($3 - $1) * i / $5 )) $(( $2 + ($4 - $2) * i / $5 )) sleep 0.016)
  done
  xdotool "${args[@]}"
}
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

wait "$record" || { cat "$ZIN_DEMO_OUT/record.err" >&2; exit 1; }
folder=$(tail -n1 "$ZIN_DEMO_OUT/record.out")
sed "s/^zinplio-record: //" "$ZIN_DEMO_OUT/record.err" | sed "s/^/  /"
name=$(basename "$folder")
rm -rf "$ZIN_DEMO_OUT/$name"
cp -r "$folder" "$ZIN_DEMO_OUT/$name"
echo "Recording folder: $ZIN_DEMO_OUT/$name"

if [ "$ZIN_DEMO_EXPORT" = 1 ]; then
  clip="$ZIN_DEMO_OUT/ZinPlio $name vertical.mp4"
  rm -f "$clip"
  echo "Exporting a vertical clip…"
  "$bin/zinplio-export" "$ZIN_DEMO_OUT/$name" "$clip" --format vertical >/dev/null
  echo "Vertical clip:    $clip"
else
  echo "zinplio-export is not built yet, so no clip was exported; the recording is above."
fi
'
