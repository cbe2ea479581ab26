#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Called by scripts/bench.sh as `bash bench/preview/run.sh build/bin`. Plays a 20 s
# 1920x1080 30 fps recording with sound through the editor's PreviewPlayer in the
# vertical format at the editor's default view size, inside the virtual desktop (its
# PulseAudio null sink plays the sound; the widgets draw offscreen), and prints the
# figures with their goals (see PreviewBench.cpp).
set -euo pipefail
bin=${1:-build/bin}
cd "$(dirname "$0")/../.."
exec scripts/virtual-desktop.sh run -- env QT_QPA_PLATFORM=offscreen "$bin/bench_preview"
