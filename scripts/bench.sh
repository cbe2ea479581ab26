#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# `make bench`: builds the benchmarks optimised (build/) and runs each suite in
# bench/<name>/run.sh, which prints its figures as ratios against a peer measured
# in the same run. Suites run one after another so they never share the cores.
set -euo pipefail
cd "$(dirname "$0")/.."
suites=()
for run in bench/*/run.sh; do
  [ -f "$run" ] && suites+=("$run")
done
if [ ${#suites[@]} -eq 0 ]; then
  echo "bench: no benchmarks yet"
  exit 0
fi
scripts/build.sh release
for run in "${suites[@]}"; do
  echo "== $(basename "$(dirname "$run")")"
  bash "$run" build/bin
done
