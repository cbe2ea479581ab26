#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Capture figures on the private virtual desktop, each next to a peer measured in the
# same run: the cursor sampler's tick spacing (p50, p99 of its 16 ms intervals) against
# a bare thread sleeping to absolute 16 ms deadlines, and the cost of a 1920x1080
# display frame (grab to output queue) against a bare MIT-SHM GetImage.
#   bash bench/capture/run.sh build/bin [seconds]
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=${1:-build/bin}
seconds=${2:-10}
if [ -n "${DISPLAY:-}" ]; then
  exec "$bin/bench_capture" "$seconds"
fi
exec scripts/virtual-desktop.sh run -- "$bin/bench_capture" "$seconds"
