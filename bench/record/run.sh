#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A 20 s recording of a scrolling 1920x1080 screen by zinplio-record against
# `ffmpeg -f x11grab` with the same size, rate and encoder settings, in the same run:
# CPU seconds per recorded second, lost pictures, cursor sample spacing.
#   bash bench/record/run.sh build/bin [seconds]
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=$(realpath "${1:-build/bin}")
seconds=${2:-20}
if [ -n "${DISPLAY:-}" ]; then
  exec "$bin/bench_record" "$bin" "$seconds"
fi
exec scripts/virtual-desktop.sh run -- "$bin/bench_record" "$bin" "$seconds"
