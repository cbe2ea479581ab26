#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the libFuzzer targets in build-fuzz/ (clang, ASan + UBSan) and runs each for
# FUZZ_SECONDS (default 180) seconds:
#   scripts/fuzz.sh                 every target
#   scripts/fuzz.sh track movie     the ones named (track journal edits strings update_feed defaults movie)
# Each run starts from the seeds in tests/fuzz/corpus/<target>/ and grows a working corpus
# in build-fuzz/corpus/<target>/. What it finds (crash-*, leak-*, timeout-*, oom-*) is
# written to tests/fuzz/corpus/<target>/, where `make test` replays it through the same
# entry point: fix the fault, keep the file. Builds take the machine-wide build lock.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-180}
all=(track journal edits strings update_feed defaults movie)
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then targets=("${all[@]}"); fi

# The longest input each target takes, and its memory in MB.
declare -A maxLen=([track]=65536 [journal]=65536 [edits]=16384 [strings]=16384 [update_feed]=65536 [defaults]=65536 [movie]=262144)

CC=${CC:-clang-14}
CXX=${CXX:-clang++-14}
command -v "$CXX" >/dev/null || { echo "fuzz: $CXX is missing (scripts/setup.sh installs it)" >&2; exit 1; }
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
build=()
for t in "${targets[@]}"; do build+=(--target "fuzz_$t"); done
(
  exec 9>/tmp/zinplio-build.lock
  flock 9
  CC=$CC CXX=$CXX cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZIN_FUZZ=ON -DZIN_TESTS=OFF -DZIN_BENCH=OFF -DZIN_SANITIZE=OFF -DZIN_WERROR=OFF >/dev/null
  cmake --build build-fuzz -j"${JOBS:-$(nproc)}" "${build[@]}"
)

status=0
for t in "${targets[@]}"; do
  seeds=tests/fuzz/corpus/$t
  work=build-fuzz/corpus/$t
  mkdir -p "$work" "$seeds"
  echo "fuzz: $t for ${seconds}s"
  # Quiet FFmpeg and keep the runs' own settings away from the user's.
  if ! XDG_CONFIG_HOME=$PWD/build-fuzz/config HOME=$PWD/build-fuzz/home \
      build-fuzz/bin/fuzz_"$t" "$work" "$seeds" -max_total_time="$seconds" \
      -max_len="${maxLen[$t]}" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$seeds/" 2>build-fuzz/fuzz-"$t".log; then
    echo "fuzz: $t found something: see build-fuzz/fuzz-$t.log and $seeds/" >&2
    status=1
  fi
  grep -E '^(stat::number_of_executed_units|stat::new_units_added|#[0-9]+ +DONE)' \
    build-fuzz/fuzz-"$t".log | sed "s/^/fuzz: $t: /" || true
done
exit $status
