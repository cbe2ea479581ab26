#!/usr/bin/env bash
# Called by scripts/bench.sh as `bash bench/render/run.sh build/bin`.
set -euo pipefail
bin=${1:-build/bin}
"$bin/bench_render"
