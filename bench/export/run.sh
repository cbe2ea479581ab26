#!/usr/bin/env bash
# Called by scripts/bench.sh as `bash bench/export/run.sh build/bin`. On a 20 s
# 1920x1080 30 fps recording with presses and a moving cursor, times in one run:
#   (a) the encoder limit: ffmpeg's libx264 with the export's settings encoding the
#       1200 output frames of the vertical export, rendered beforehand to raw YUV;
#   (b) zinplio-export --format vertical (decode, render, convert, encode, audio);
#   (c) the peer a power user would write: one ffmpeg command doing fps=60, a crop
#       scaled into the card and overlaid on a 1080x1920 background, same encoder
#       settings, the sound mixed in as (b) does;
# and prints b/a (goal <= 1.15) and b/c (goal <= 0.8). Before those, (a) and (b) run
# once more while another process keeps one core busy (a2, b2: goal b2/a2 <= 1.15),
# and the export's peak memory (resident, from (b)) is printed (goal <= 250 MB).
# Wall-clock times; CPU seconds are printed alongside, since the cores may be shared
# with other work.
set -euo pipefail
bin=${1:-build/bin}
command -v ffmpeg >/dev/null || { echo "export: ffmpeg not installed, no peer to compare with" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/zin-export-bench.XXXXXX")
busy=
trap '[ -n "$busy" ] && kill "$busy" 2>/dev/null; rm -rf "$work"' EXIT

"$bin/export_bench" record "$work/rec"
"$bin/export_bench" prerender "$work/rec" "$work/frames.yuv"
read -r preset bitrate params < <("$bin/export_bench" settings)
encoder=(-c:v libx264 -preset "$preset" -profile:v high -b:v "$bitrate" -g 120 -x264-params "$params"
         -color_primaries bt709 -color_trc bt709 -colorspace bt709 -movflags +faststart)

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

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores, x264 preset $preset, $bitrate bit/s, $params"
# Another program keeps one core busy during (a2) and (b2): a shell spinning.
busy_start() { bash -c 'while :; do :; done' & busy=$!; }
busy_stop() { kill "$busy"; wait "$busy" 2>/dev/null || true; busy=; }
busy_start
measure a2 ffmpeg -nostdin -hide_banner -v error -y -f rawvideo -pix_fmt yuv420p -s 1080x1920 \
  -framerate 60 -i "$work/frames.yuv" "${encoder[@]}" "$work/a2.mp4"
measure b2 "$bin/zinplio-export" "$work/rec" "$work/b2.mp4" --format vertical
busy_stop
measure a ffmpeg -nostdin -hide_banner -v error -y -f rawvideo -pix_fmt yuv420p -s 1080x1920 \
  -framerate 60 -i "$work/frames.yuv" "${encoder[@]}" "$work/a.mp4"
rm -f "$work/frames.yuv"
measure b "$bin/zinplio-export" "$work/rec" "$work/b.mp4" --format vertical
# The card of the vertical format is 1000 x 1100 at (40, 190); the widest crop of that
# aspect in 1920 x 1080 is 982 x 1080 in the middle.
measure c ffmpeg -nostdin -hide_banner -v error -y -i "$work/rec/video.mov" \
  -f lavfi -i "color=c=0x1f2b6b:s=1080x1920:r=60" \
  -filter_complex "[0:v]fps=60,crop=982:1080:469:0,scale=1000:1100[card];[1:v][card]overlay=40:190:shortest=1[v]" \
  -map "[v]" -map 0:a "${encoder[@]}" -c:a aac -b:a 192k -ar 48000 -ac 2 "$work/c.mp4"

# Average video bit rate of each result (Mbit/s): x264's work grows with the detail it
# has to spend the bits on, and a still crop has far less of it than a moving camera.
rate() { ffprobe -v error -select_streams v:0 -show_entries stream=bit_rate -of csv=p=0 "$1" | awk '{ printf "%.1f", $1 / 1e6 }'; }
echo "  video bit rates: (a) $(rate "$work/a.mp4"), (b) $(rate "$work/b.mp4"), (c) $(rate "$work/c.mp4") Mbit/s"
read -r aw au as am <"$work/a.time"
read -r bw bu bs bm <"$work/b.time"
read -r cw cu cs cm <"$work/c.time"
read -r a2w a2u a2s a2m <"$work/a2.time"
read -r b2w b2u b2s b2m <"$work/b2.time"
awk -v am="$am" -v bm="$bm" -v a2w="$a2w" -v b2w="$b2w" 'BEGIN {
  printf "export peak memory: %.0f MB (goal <= 250 MB) %s   [x264 alone on the frames: %.0f MB]\n", bm / 1024, bm / 1024 <= 250 ? "PASS" : "FAIL", am / 1024
  printf "one core kept busy: export %.2f s, x264 alone %.2f s, ratio %.3f (goal <= 1.15) %s\n", b2w, a2w, b2w / a2w, b2w / a2w <= 1.15 ? "PASS" : "FAIL"
}' 
awk -v aw="$aw" -v au="$au" -v as="$as" -v bw="$bw" -v bu="$bu" -v bs="$bs" \
    -v cw="$cw" -v cu="$cu" -v cs="$cs" 'BEGIN {
  printf "  (a) encoder limit, 1200 pre-rendered frames: %6.2f s  (%.1f CPU s)\n", aw, au + as
  printf "  (b) zinplio-export --format vertical       : %6.2f s  (%.1f CPU s)\n", bw, bu + bs
  printf "  (c) ffmpeg crop + scale + overlay          : %6.2f s  (%.1f CPU s)\n", cw, cu + cs
  ba = bw / aw; bc = bw / cw
  printf "ratio b/a: %.3f (goal <= 1.15) %s   [CPU %.3f]\n", ba, ba <= 1.15 ? "PASS" : "FAIL", (bu + bs) / (au + as)
  printf "ratio b/c: %.3f (goal <= 0.80) %s   [CPU %.3f]\n", bc, bc <= 0.8 ? "PASS" : "FAIL", (bu + bs) / (cu + cs)
  # The export hands the encoder exactly the frames (a) encodes, with the same settings,
  # so (a) bounds (b) from below whatever the rest of the pipeline costs: a/c is the
  # smallest b/c any exporter of these frames could reach on this machine.
  printf "floor of b/c for these frames (a/c): %.3f   [CPU %.3f]\n", aw / cw, (au + as) / (cu + cs)
}'
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
