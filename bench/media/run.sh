#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Called by scripts/bench.sh as `bash bench/media/run.sh build/bin`: encodes 600 frames of
# 1080x1920 at 60 fps through MovieWriter and through the ffmpeg command line with the
# same encoder settings, and prints the ratio of their times (goal: at most 1.05).
set -euo pipefail
bin=${1:-build/bin}
command -v ffmpeg >/dev/null || { echo "media: ffmpeg not installed, no peer to compare with" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/zin-media-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$bin/media_bench" ratio "$work" 600
