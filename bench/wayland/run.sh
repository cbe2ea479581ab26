#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A 20 s recording of a scrolling 1920x1080 screen on Wayland (headless mutter, the
# ScreenCast portal, PipeWire) by zinplio-record against a GStreamer recorder fed by the
# same portal (pipewiresrc ! videorate ! videoconvert ! x264enc) with the same size, rate
# and encoder settings, in the same session: CPU seconds per recorded second (and
# mutter's beside), lost pictures, cursor sample spacing.
#   bash bench/wayland/run.sh build/bin [seconds]
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=$(realpath "${1:-build/bin}")
seconds=${2:-20}
for tool in gst-launch-1.0 ffprobe mutter; do
  if ! command -v "$tool" >/dev/null; then
    echo "bench wayland: $tool is missing (run scripts/setup.sh)" >&2
    exit 1
  fi
done
if ! gst-inspect-1.0 pipewiresrc >/dev/null 2>&1 || ! gst-inspect-1.0 x264enc >/dev/null 2>&1; then
  echo "bench wayland: GStreamer's pipewiresrc or x264enc is missing (run scripts/setup.sh)" >&2
  exit 1
fi
# A remembered screen-cast grant, so the portal shows no dialog.
fixtures=$PWD/tests/wayland/fixtures
ZIN_WAYLAND_SIZE=1920x1080 \
  ZIN_WAYLAND_PERMISSION=$fixtures/screencast-permission.db \
  ZIN_WAYLAND_TOKEN=$fixtures/screencast-restore-token.txt \
  exec scripts/wayland-desktop.sh run -- "$bin/bench_wayland" "$seconds"
