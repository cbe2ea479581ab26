#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Soak: a long recording (30 minutes unless SOAK_MINUTES says otherwise) of a screen whose
# content changes all the time, with system sound, in the virtual desktop. The recorder's
# resident memory is sampled every 10 s: after the first minute it should stay flat
# (within 5 %). Then the recording is exported, and the export's peak memory compared
# with the export of a 1-minute recording made the same way: it should not grow with the
# length (within 5 %).
#   bash bench/soak/run.sh build/bin
# Skipped unless SOAK_MINUTES is set or ZIN_SOAK=1: it takes about an hour.
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=$(realpath "${1:-build/bin}")
if [ -z "${SOAK_MINUTES:-}" ] && [ "${ZIN_SOAK:-}" != 1 ]; then
  echo "soak: skipped (about an hour); run with ZIN_SOAK=1 or SOAK_MINUTES=N"
  exit 0
fi
minutes=${SOAK_MINUTES:-30}
work=$(mktemp -d /tmp/zinplio-soak.XXXXXX)
trap 'rm -rf "$work"' EXIT

inside() {
  local bin=$1 minutes=$2 work=$3
  # Content that changes every frame: a terminal listing files without end.
  xterm -geometry 200x60+0+0 -e 'while :; do ls -lR /usr; done' &
  local term=$!
  sleep 1
  record() { # record SECONDS NAME: the folder in NAME.folder, RSS samples in NAME.mem
    local seconds=$1 name=$2
    "$bin/zinplio-record" --seconds "$seconds" --system-audio >"$work/$name.folder" 2>"$work/$name.log" &
    local pid=$! start=$SECONDS
    while kill -0 "$pid" 2>/dev/null; do
      awk -v t=$((SECONDS - start)) '/^VmRSS/ {print t, $2}' "/proc/$pid/status" 2>/dev/null >>"$work/$name.mem" || true
      sleep 10
    done
    wait "$pid"
  }
  export_peak() { # export_peak NAME: peak RSS in kB of exporting that recording
    /usr/bin/time -f '%M' -o "$work/$1.peak" "$bin/zinplio-export" "$(cat "$work/$1.folder")" \
      "$work/$1.mp4" --format vertical >/dev/null 2>"$work/$1.export.log"
    cat "$work/$1.peak"
  }
  record 60 short
  record $((minutes * 60)) long
  kill "$term" 2>/dev/null || true
  local short_peak long_peak
  short_peak=$(export_peak short)
  long_peak=$(export_peak long)
  awk -v minutes="$minutes" -v sp="$short_peak" -v lp="$long_peak" '
    $1 >= 60 { n++; if (n == 1) first = $2; if ($2 > top) top = $2; if (low == 0 || $2 < low) low = $2 }
    $1 >= 60 && (!shown || int($1 / 300) > int(shown / 300)) { line = line sprintf(" %d min %.0f,", $1 / 60, $2 / 1024); shown = $1 }
    END {
      growth = first > 0 ? (top - first) / first * 100 : 0
      printf "soak: RSS (MB) at%s last %.0f\n", line, $2 / 1024
      printf "soak: %d min recording, RSS after 1 min %.0f MB, lowest %.0f MB, highest %.0f MB: growth %.1f %% (goal within 5 %%)\n",
             minutes, first / 1024, low / 1024, top / 1024, growth
      printf "soak: export peak memory %.0f MB for %d min, %.0f MB for 1 min: ratio %.3f (goal at most 1.05)\n",
             lp / 1024, minutes, sp / 1024, (sp > 0 ? lp / sp : 0)
    }' "$work/long.mem"
}

if [ -n "${DISPLAY:-}" ] && [ "${ZIN_SOAK_INSIDE:-}" = 1 ]; then
  inside "$bin" "$minutes" "$work"
else
  export -f inside
  scripts/virtual-desktop.sh run -- bash -c "$(declare -f inside); inside '$bin' '$minutes' '$work'"
fi
