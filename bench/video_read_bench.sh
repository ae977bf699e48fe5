#!/usr/bin/env bash
# Times reading every frame of a video through the video source against FFmpeg's own
# command-line decoder on the same file, alternating the programs so that all of them
# see the same load, and prints the medians.
#
#   bench/video_read_bench.sh BUILD_DIR VIDEO [RUNS] [s1]
#
# Each round runs, back to back:
#   ffmpeg  `ffmpeg -i VIDEO -f null -` (its default threads): the wall time of the
#           command, and its own -benchmark rtime (decoding only, without start-up and
#           probing);
#   read    process_bench --source video --decode-only 1: reopening the file, the first
#           frame read without advancing, then every frame (the optimised path);
#   plain   the same with --plain (one decoder thread, nothing decoded ahead);
#   S1      with "s": process_bench --source video with S1's other options (2 passes).
# Ratios are taken within each round and their median printed beside the medians of the
# times. The ffmpeg command-line tool is needed only here.
set -euo pipefail
build=$1
video=$2
runs=${3:-7}
with_s1=${4:-}
bench="$build/bench/process_bench"
command -v ffmpeg >/dev/null || { echo "ffmpeg (the command-line tool) is needed" >&2; exit 1; }
[[ -x $bench ]] || { echo "build process_bench first" >&2; exit 1; }

s1=(--source video --ksize 1 --ksizeadd 1.2 --xy 1 --rotation 0 --contrast 0 --mode 0)

median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
now() { date +%s.%N; }
# Runs process_bench and prints its seconds; fails unless it read every frame.
timed_bench() {
  local out
  out=$("$bench" "$@" 2>/dev/null)
  local frames
  frames=$(sed -n 's/^frames: //p' <<<"$out")
  [[ -z $expected || $frames == "$expected" ]] || { echo "read $frames frames, expected $expected" >&2; exit 1; }
  sed -n 's/^seconds: //p' <<<"$out"
}

expected=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
             -of csv=p=0 "$video")
echo "video: $video, $expected frames"

declare -a fw fr rd pl s rr rp rs
for ((i = 0; i < runs; ++i)); do
  t0=$(now)
  rt=$(ffmpeg -hide_banner -nostdin -benchmark -i "$video" -f null - 2>&1 |
         sed -n 's/.*rtime=\([0-9.]*\)s.*/\1/p')
  t1=$(now)
  fw+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.3f", b - a}')")
  fr+=("$rt")
  rd+=("$(timed_bench --source video --file "$video" --decode-only 1)")
  pl+=("$(timed_bench --source video --file "$video" --decode-only 1 --plain)")
  rr+=("$(awk -v a="${rd[-1]}" -v b="${fw[-1]}" 'BEGIN {printf "%.3f", a / b}')")
  rp+=("$(awk -v a="${pl[-1]}" -v b="${fw[-1]}" 'BEGIN {printf "%.3f", a / b}')")
  if [[ $with_s1 == s* ]]; then
    s+=("$(timed_bench "${s1[@]}" --file "$video")")
    rs+=("$(awk -v a="${s[-1]}" -v b="${fw[-1]}" 'BEGIN {printf "%.3f", a / b}')")
  fi
done
show() {  # name, then the values
  local name=$1
  shift
  printf '%-26s median %7.3f   (%s)\n' "$name" "$(printf '%s\n' "$@" | median)" "$*"
}
show "ffmpeg wall (s)" "${fw[@]}"
show "ffmpeg rtime (s)" "${fr[@]}"
show "read (s)" "${rd[@]}"
show "plain (s)" "${pl[@]}"
show "read / ffmpeg wall" "${rr[@]}"
show "plain / ffmpeg wall" "${rp[@]}"
if [[ $with_s1 == s* ]]; then
  show "S1 (s)" "${s[@]}"
  show "S1 / ffmpeg wall" "${rs[@]}"
fi
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) hardware threads"
