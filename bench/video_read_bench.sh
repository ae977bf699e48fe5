#!/usr/bin/env bash
# Times reading every frame of a video through the video source against FFmpeg's own
# command-line decoder on the same file, alternating the two so that both see the same
# load, and prints each one's median.
#
#   bench/video_read_bench.sh BUILD_DIR VIDEO [RUNS] [-- EXTRA process_bench OPTIONS]
#
# "ffmpeg" is FFmpeg's decode time (-benchmark rtime of `ffmpeg -i VIDEO -f null -`,
# which decodes with its default threads); "read" is process_bench --decode-only 1
# --source video (reopening the file, the first frame read without advancing, then
# every frame); "plain" the same with --reference. The ffmpeg command-line tool is
# needed only here.
set -euo pipefail
build=$1
video=$2
runs=${3:-7}
shift $(( $# < 3 ? $# : 3 ))
[[ ${1:-} == -- ]] && shift
bench="$build/bench/process_bench"
command -v ffmpeg >/dev/null || { echo "ffmpeg (the command-line tool) is needed" >&2; exit 1; }

median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

ff=() rd=() pl=()
for ((i = 0; i < runs; ++i)); do
  ff+=("$(ffmpeg -hide_banner -nostdin -benchmark -i "$video" -f null - 2>&1 |
          sed -n 's/.*rtime=\([0-9.]*\)s.*/\1/p')")
  rd+=("$("$bench" --source video --file "$video" --decode-only 1 "$@" 2>/dev/null |
          sed -n 's/^seconds: //p')")
  pl+=("$("$bench" --source video --file "$video" --decode-only 1 --reference "$@" 2>/dev/null |
          sed -n 's/^seconds: //p')")
done
mf=$(printf '%s\n' "${ff[@]}" | median)
mr=$(printf '%s\n' "${rd[@]}" | median)
mp=$(printf '%s\n' "${pl[@]}" | median)
echo "ffmpeg: ${ff[*]}"
echo "read:   ${rd[*]}"
echo "plain:  ${pl[*]}"
awk -v f="$mf" -v r="$mr" -v p="$mp" 'BEGIN {
  printf "median ffmpeg %.3f s, read %.3f s (%.2f x ffmpeg), plain %.3f s (%.2f x ffmpeg)\n",
         f, r, r / f, p, p / f }'
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
