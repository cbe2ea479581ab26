#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Called by scripts/bench.sh as `bash bench/render/run.sh build/bin`.
set -euo pipefail
bin=${1:-build/bin}
"$bin/bench_render"
