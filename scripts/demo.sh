#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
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
source scripts/desktop-scene.sh
trap scene_stop EXIT

echo "ZinPlio headless demo on virtual display $DISPLAY"
scene_windows
folder=$(scene_record "$ZIN_DEMO_SECONDS" "$ZIN_DEMO_OUT")
sed "s/^zinplio-record: //" "$ZIN_DEMO_OUT/record.err" | sed "s/^/  /"
name=$(basename "$folder")
rm -rf "$ZIN_DEMO_OUT/$name"
cp -r "$folder" "$ZIN_DEMO_OUT/$name"
echo "Recording folder: $ZIN_DEMO_OUT/$name"

if [ "$ZIN_DEMO_EXPORT" = 1 ]; then
  clip="$ZIN_DEMO_OUT/ZinPlio $name vertical.mp4"
  rm -f "$clip"
  echo "Exporting a vertical clip…"
  build/bin/zinplio-export "$ZIN_DEMO_OUT/$name" "$clip" --format vertical >/dev/null
  echo "Vertical clip:    $clip"
else
  echo "zinplio-export is not built yet, so no clip was exported; the recording is above."
fi
'
