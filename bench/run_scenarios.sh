#!/usr/bin/env bash
# Runs the benchmark scenarios of bench/README.md and prints their tables.
#
#   bench/run_scenarios.sh [BUILD_DIR] [INPUT_DIR] [REPEATS] [PLAIN_REPEATS]
#
# BUILD_DIR (default build) holds bench/process_bench and bench/make_mjpeg; the inputs
# are generated into INPUT_DIR (default /tmp/korvi-bench) unless they are there already.
# Every scenario runs REPEATS times (default 5) with the optimised kernels, and
# PLAIN_REPEATS times (default 1) with --plain; the tables show medians. Each fast run's
# report grid and result file are compared byte for byte with the plain run's, and any
# difference stops the script.
set -euo pipefail

build=${1:-build}
inputs=${2:-/tmp/korvi-bench}
repeats=${3:-5}
plainrepeats=${4:-1}
bench="$build/bench/process_bench"
make="$build/bench/make_mjpeg"
[[ -x $bench && -x $make ]] || { echo "build process_bench and make_mjpeg first" >&2; exit 1; }
mkdir -p "$inputs"

input() {  # name width height frames
  [[ -s $inputs/$1.mjpg ]] ||
    "$make" --width "$2" --height "$3" --frames "$4" --out "$inputs/$1.mjpg" --shifts "$inputs/$1.tsv"
}
input s640 640 480 200
input s1080 1920 1080 50
input s1080x500 1920 1080 500
input s320 320 240 20

median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
field() { awk -v k="$1:" '$1 == k {print $2}'; }
seconds() { field seconds <<<"$("$bench" "$@")"; }

# One scenario: its name, how many passes the run makes (for D), the process_bench
# options. Prints one table row.
run() {
  local name=$1 passes=$2
  shift 2
  local fast=() plain=() dec=() decplain=() i
  for ((i = 0; i < plainrepeats; ++i)); do
    plain+=("$(seconds "$@" --plain --grid "$inputs/plain.grid" --result "$inputs/plain.sd")")
  done
  for ((i = 0; i < repeats; ++i)); do
    fast+=("$(seconds "$@" --grid "$inputs/fast.grid" --result "$inputs/fast.sd")")
    cmp -s "$inputs/fast.grid" "$inputs/plain.grid" && cmp -s "$inputs/fast.sd" "$inputs/plain.sd" ||
      { echo "$name: the optimised run differs from the plain run" >&2; exit 1; }
    dec+=("$(seconds "$@" --decode-only "$passes")")
    decplain+=("$(seconds "$@" --decode-only "$passes" --plain)")
  done
  local f r d p
  f=$(printf '%s\n' "${fast[@]}" | median)
  r=$(printf '%s\n' "${plain[@]}" | median)
  d=$(printf '%s\n' "${dec[@]}" | median)
  p=$(printf '%s\n' "${decplain[@]}" | median)
  awk -v n="$name" -v f="$f" -v r="$r" -v d="$d" -v p="$p" 'BEGIN {
    printf "| %s | %.2f | %.2f | %.1f | %.2f | %.2f | %.2f | %.2f |\n", n, f, r, r / f, d, f / d, p, f / p
  }'
}

common=(--source mjpeg --ksize 1 --ksizeadd 1.2 --xy 1 --rotation 0 --contrast 0 --mode 0)
echo "| scenario | fast (s) | plain (s) | plain / fast | D (s) | fast / D | D plain (s) | fast / D plain |"
echo "|---|---|---|---|---|---|---|---|"
run "S1 640x480, 200 frames" 2 "${common[@]}" --file "$inputs/s640.mjpg"
run "S2 = S1 with rotation" 2 "${common[@]}" --file "$inputs/s640.mjpg" --rotation 1
run "S3 = S1 with size factor 2" 2 "${common[@]}" --file "$inputs/s640.mjpg" --ksize 2
run "S4 320x240, 20 frames, contrast" 15 "${common[@]}" --file "$inputs/s320.mjpg" --contrast 1
run "S1 1920x1080, 50 frames" 2 "${common[@]}" --file "$inputs/s1080.mjpg"

# Frames per second per pass of S1 at 1080p, and the peak memory with 50 and 500 frames.
fps=() mem50=() mem500=()
for ((i = 0; i < repeats; ++i)); do
  out=$("$bench" "${common[@]}" --file "$inputs/s1080.mjpg")
  fps+=("$(awk -v s="$(field seconds <<<"$out")" 'BEGIN {printf "%.1f", 2 * 50 / s}')")
  mem50+=("$(field peak-rss-kib <<<"$out")")
  mem500+=("$(field peak-rss-kib <<<"$("$bench" "${common[@]}" --file "$inputs/s1080x500.mjpg")")")
done
echo
echo "| S1 1920x1080, fast | frames per second per pass | peak memory, 50 frames (MiB) | peak memory, 500 frames (MiB) |"
echo "|---|---|---|---|"
awk -v f="$(printf '%s\n' "${fps[@]}" | median)" -v a="$(printf '%s\n' "${mem50[@]}" | median)" \
  -v b="$(printf '%s\n' "${mem500[@]}" | median)" \
  'BEGIN {printf "| median of the runs | %.1f | %.1f | %.1f (%+.1f %%) |\n", f, a / 1024, b / 1024, 100 * (b - a) / a}'
