#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Called by scripts/bench.sh as `bash bench/export/run.sh build/bin`. Everything timed
# runs pinned to two CPUs (the product's machine; ZIN_BENCH_CPUS="8,9" picks them,
# otherwise the last two this process may use), on two fixtures exported to the
# vertical format (1080x1920, 60 fps, the export's bit rate):
#   desktop   a 20 s 1920x1080 30 fps recording as the recorder writes it (a text window
#             that scrolls, a still screen, presses and a moving cursor, system audio);
#   testsrc2  12 s of ffmpeg's testsrc2 at 1920x1080 30 fps: detail and motion in every
#             picture, the worst case for the encoder.
# For each, ZIN_BENCH_ROUNDS (3) alternating rounds of
#   (a) x264 alone: ffmpeg's libx264 with the export's settings encoding the output
#       frames, rendered beforehand to raw YUV exactly as the export renders them;
#   (b) zinplio-export --format vertical (decode, render, convert, encode, audio);
# and prints the medians: the real-time factor b / clip length (goal <= 0.6 desktop,
# <= 1.0 testsrc2), b/a (goal <= 1.10), and the SSIM of (b)'s frames against the
# rendered frames (the renderer's own output before encoding), with the desktop's goal:
# no more than 0.3 dB below the settings it had before. Then, on the desktop, (a) and
# (b) again while another program keeps one of the two CPUs busy (goal b/a <= 1.15),
# the export's peak memory at 5 s and at 20 s (goal <= 250 MB, flat with length), and
# the peer a power user would write: one ffmpeg command doing fps=60, a crop scaled into
# the card and overlaid on a 1080x1920 background, same encoder settings, the sound
# mixed in as (b) does (goal b/c <= 0.8). CPU seconds are printed alongside, since the
# cores may be shared with other work.
set -euo pipefail
bin=${1:-build/bin}
command -v ffmpeg >/dev/null || { echo "export: ffmpeg not installed, no peer to compare with" >&2; exit 1; }
rounds=${ZIN_BENCH_ROUNDS:-3}
work=$(mktemp -d "${TMPDIR:-/tmp}/zin-export-bench.XXXXXX")
busy=
trap '[ -n "$busy" ] && kill "$busy" 2>/dev/null; rm -rf "$work"' EXIT

# The CPUs: the last two of this process's affinity list ("0-3,8,9" style).
if [ -z "${ZIN_BENCH_CPUS:-}" ]; then
  allowed=$(awk '/^Cpus_allowed_list/ { print $2 }' /proc/self/status)
  ZIN_BENCH_CPUS=$(echo "$allowed" | tr ',' '\n' | awk -F- '{ for (c = $1; c <= ($2 == "" ? $1 : $2); ++c) print c }' |
    tail -n 2 | paste -sd,)
fi
cpus=$ZIN_BENCH_CPUS
first_cpu=${cpus%%,*}
pin=(taskset -c "$cpus")

read -r preset bitrate params < <("${pin[@]}" "$bin/export_bench" settings)
encoder=(-c:v libx264 -preset "$preset" -profile:v high -b:v "$bitrate" -g 120 -x264-params "$params"
         -color_primaries bt709 -color_trc bt709 -colorspace bt709 -movflags +faststart)
# SSIM (All, dB) of the export of the settings before these (x264 faster, psy on, two
# frame threads, lookahead 5) on the desktop fixture: the quality floor is 0.3 dB below.
desktop_ssim_before=28.30

# measure NAME COMMAND...: wall, user and system seconds and peak memory (KB) into
# $work/NAME.time.
measure() {
  local name=$1
  shift
  if ! /usr/bin/time -f "%e %U %S %M" -o "$work/$name.time" "$@" >/dev/null 2>"$work/$name.err"; then
    echo "export: $name failed:" >&2
    cat "$work/$name.err" >&2
    exit 1
  fi
}
# field NAME N: field N (1 wall, 2 user, 3 system, 4 peak KB) of NAME's time.
field() { awk -v n="$2" '{ print $n }' "$work/$1.time"; }
cpu() { awk '{ print $2 + $3 }' "$work/$1.time"; }
# median VALUES...: the median (the mean of the middle two for an even count).
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# ssim MOVIE YUV: SSIM (All) in dB of MOVIE's frames against the raw 1080x1920 frames.
ssim() {
  ffmpeg -nostdin -hide_banner -i "$1" -f rawvideo -pix_fmt yuv420p -s 1080x1920 -framerate 60 -i "$2" \
    -lavfi "[0:v][1:v]ssim" -f null - 2>&1 | sed -n 's/.*SSIM Y.* All:[0-9.]* (\([0-9.inf]*\)).*/\1/p'
}
x264_alone() { # NAME YUV
  measure "$1" "${pin[@]}" ffmpeg -nostdin -hide_banner -v error -y -f rawvideo -pix_fmt yuv420p \
    -s 1080x1920 -framerate 60 -i "$2" "${encoder[@]}" "$work/$1.mp4"
}
export_vertical() { # NAME FOLDER
  measure "$1" "${pin[@]}" "$bin/zinplio-export" "$2" "$work/$1.mp4" --format vertical
}
# Another program keeps one of the CPUs busy: a shell spinning.
busy_start() { taskset -c "$first_cpu" bash -c 'while :; do :; done' & busy=$!; }
busy_stop() { kill "$busy"; wait "$busy" 2>/dev/null || true; busy=; }

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg), timed on CPUs $cpus, x264 preset $preset, $bitrate bit/s, $params"

"$bin/export_bench" record "$work/desktop"
"$bin/export_bench" record "$work/desktop5" 5
mkdir "$work/testsrc2"
ffmpeg -nostdin -hide_banner -v error -f lavfi -i testsrc2=s=1920x1080:r=30:d=12 \
  -f lavfi -i "sine=f=220:r=48000:d=12" -c:v libx264 -preset superfast -b:v 4M -pix_fmt yuv420p \
  -c:a aac -b:a 160k -ac 2 -f mov "$work/testsrc2/video.mov"
"$bin/export_bench" track "$work/testsrc2" 12 1920 1080

# fixture NAME SECONDS GOAL_RTF: the rounds of (a) and (b), the figures.
fixture() {
  local name=$1 seconds=$2 goal=$3 r
  "$bin/export_bench" prerender "$work/$name" "$work/$name.yuv"
  local aw=() bw=() ac=() bc=()
  for ((r = 1; r <= rounds; ++r)); do
    x264_alone "$name-a$r" "$work/$name.yuv"
    export_vertical "$name-b$r" "$work/$name"
    aw+=("$(field "$name-a$r" 1)") bw+=("$(field "$name-b$r" 1)")
    ac+=("$(cpu "$name-a$r")") bc+=("$(cpu "$name-b$r")")
  done
  local ssim_b ssim_a
  ssim_b=$(ssim "$work/$name-b1.mp4" "$work/$name.yuv")
  ssim_a=$(ssim "$work/$name-a1.mp4" "$work/$name.yuv")
  rm -f "$work/$name.yuv"
  local a b
  a=$(median "${aw[@]}") b=$(median "${bw[@]}")
  echo "  $name: x264 alone ${aw[*]} s (CPU $(median "${ac[@]}") s), export ${bw[*]} s (CPU $(median "${bc[@]}") s)"
  awk -v n="$name" -v a="$a" -v b="$b" -v s="$seconds" -v g="$goal" -v ac="$(median "${ac[@]}")" \
      -v bc="$(median "${bc[@]}")" 'BEGIN {
    printf "%s real-time factor: %.3f (%.2f s for %g s; goal <= %.1f) %s\n", n, b / s, b, s, g, b / s <= g ? "PASS" : "FAIL"
    printf "%s ours / x264 alone: %.3f (goal <= 1.10) %s   [CPU %.3f]\n", n, b / a, b / a <= 1.10 ? "PASS" : "FAIL", bc / ac
  }'
  if [ "$name" = desktop ]; then
    awk -v s="$ssim_b" -v x="$ssim_a" -v before="$desktop_ssim_before" 'BEGIN {
      printf "desktop SSIM against the rendered frames: %.2f dB (goal >= %.2f: before %.2f - 0.3) %s   [x264 alone %.2f dB]\n", s, before - 0.3, before, (s >= before - 0.3) ? "PASS" : "FAIL", x
    }'
  else
    echo "$name SSIM against the rendered frames: $ssim_b dB   [x264 alone $ssim_a dB]"
  fi
}

fixture desktop 20 0.6
fixture testsrc2 12 1.0

# One CPU kept busy: (a2) and (b2) alternating, medians.
"$bin/export_bench" prerender "$work/desktop" "$work/desktop.yuv"
a2w=() b2w=()
busy_start
for ((r = 1; r <= rounds; ++r)); do
  x264_alone "a2-$r" "$work/desktop.yuv"
  export_vertical "b2-$r" "$work/desktop"
  a2w+=("$(field "a2-$r" 1)") b2w+=("$(field "b2-$r" 1)")
done
busy_stop
rm -f "$work/desktop.yuv"
echo "  one CPU busy: x264 alone ${a2w[*]} s, export ${b2w[*]} s"
awk -v a="$(median "${a2w[@]}")" -v b="$(median "${b2w[@]}")" 'BEGIN {
  printf "one CPU kept busy, ours / x264 alone: %.3f (%.2f s / %.2f s; goal <= 1.15) %s\n", b / a, b, a, b / a <= 1.15 ? "PASS" : "FAIL"
}'

# Peak memory, at two lengths.
export_vertical short "$work/desktop5"
awk -v s="$(field short 4)" -v l="$(field desktop-b1 4)" -v x="$(field desktop-a1 4)" 'BEGIN {
  peak = s > l ? s : l
  printf "export peak memory: %.0f MB at 5 s, %.0f MB at 20 s (goal <= 250 MB, flat) %s   [x264 alone on the frames: %.0f MB]\n", s / 1024, l / 1024, peak / 1024 <= 250 ? "PASS" : "FAIL", x / 1024
}'

# The peer. The card of the vertical format is 1000 x 1100 at (40, 190); the widest crop
# of that aspect in 1920 x 1080 is 982 x 1080 in the middle.
measure c "${pin[@]}" ffmpeg -nostdin -hide_banner -v error -y -i "$work/desktop/video.mov" \
  -f lavfi -i "color=c=0x1f2b6b:s=1080x1920:r=60" \
  -filter_complex "[0:v]fps=60,crop=982:1080:469:0,scale=1000:1100[card];[1:v][card]overlay=40:190:shortest=1[v]" \
  -map "[v]" -map 0:a "${encoder[@]}" -c:a aac -b:a 192k -ar 48000 -ac 2 "$work/c.mp4"
# Average video bit rate of each result (Mbit/s): x264's work grows with the detail it
# has to spend the bits on, and a still crop has far less of it than a moving camera.
rate() { ffprobe -v error -select_streams v:0 -show_entries stream=bit_rate -of csv=p=0 "$1" | awk '{ printf "%.1f", $1 / 1e6 }'; }
echo "  video bit rates: desktop (a) $(rate "$work/desktop-a1.mp4"), (b) $(rate "$work/desktop-b1.mp4"), (c) $(rate "$work/c.mp4"), testsrc2 (b) $(rate "$work/testsrc2-b1.mp4") Mbit/s"
desktop_b=$(median $(for ((r = 1; r <= rounds; ++r)); do field "desktop-b$r" 1; done))
desktop_a=$(median $(for ((r = 1; r <= rounds; ++r)); do field "desktop-a$r" 1; done))
awk -v b="$desktop_b" -v a="$desktop_a" -v c="$(field c 1)" 'BEGIN {
  printf "ratio b/c: %.3f (export %.2f s, ffmpeg crop + scale + overlay %.2f s; goal <= 0.80) %s\n", b / c, b, c, b / c <= 0.8 ? "PASS" : "FAIL"
  # (a) bounds (b) from below whatever the rest of the pipeline costs: a/c is the
  # smallest b/c any exporter of these frames could reach on this machine.
  printf "floor of b/c for these frames (a/c): %.3f\n", a / c
}'
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
