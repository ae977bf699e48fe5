#!/usr/bin/env bash
# S1 (bench/README.md) on a quiet and on a busy machine: every round runs S1 once as it
# is and once while bench/busy_load keeps BUSY threads busy, and prints the medians.
#
#   bench/run_busy_s1.sh [BUILD_DIR] [INPUT_DIR] [ROUNDS] [BUSY] [OTHER_PROCESS_BENCH] [BMP_FOLDER]
#
# BUILD_DIR (default build) holds bench/process_bench, bench/make_mjpeg and
# bench/busy_load; INPUT_DIR (default /tmp/korvi-bench) the input, generated when missing.
# ROUNDS defaults to 5, BUSY to 8. OTHER_PROCESS_BENCH, if given, is a second
# process_bench (another build, say main's) run right after this one in every round, so
# that the two are compared under the same load. Every run's report grid and result are
# compared byte for byte with the first run's, and any difference stops the script.
# BMP_FOLDER, if given, makes the input S1's frames as a folder of BMP files there (made
# with make_mjpeg --bmp-dir when missing) instead of the MJPEG file; pass "" as
# OTHER_PROCESS_BENCH to give a folder without a second build.
set -euo pipefail

build=${1:-build}
inputs=${2:-/tmp/korvi-bench}
rounds=${3:-5}
busy=${4:-8}
other=${5:-}
folder=${6:-}
bench="$build/bench/process_bench"
make="$build/bench/make_mjpeg"
load="$build/bench/busy_load"
[[ -x $bench && -x $make && -x $load ]] || { echo "build process_bench, make_mjpeg and busy_load first" >&2; exit 1; }
mkdir -p "$inputs"
[[ -s $inputs/s640.mjpg ]] ||
  "$make" --width 640 --height 480 --frames 200 --out "$inputs/s640.mjpg" --shifts "$inputs/s640.tsv"
source=(--source mjpeg --file "$inputs/s640.mjpg")
if [[ -n $folder ]]; then
  if [[ ! -s $folder/f00200.bmp ]]; then
    mkdir -p "$folder"
    "$make" --width 640 --height 480 --frames 200 --out "$inputs/s640-bmp.mjpg" --bmp-dir "$folder"
  fi
  source=(--source bmpdir --file "$folder/f00001.bmp")
fi

common=("${source[@]}" --ksize 1 --ksizeadd 1.2 --xy 1 --rotation 0 --contrast 0 --mode 0)
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

# One run of the given process_bench: prints its seconds; the first run's grid and result
# become the ones every later run must give.
rm -f "$inputs/busy-first.grid" "$inputs/busy-first.sd"
once() {
  local out
  out=$("$1" "${common[@]}" --grid "$inputs/busy.grid" --result "$inputs/busy.sd")
  if [[ ! -e $inputs/busy-first.sd ]]; then
    cp "$inputs/busy.grid" "$inputs/busy-first.grid"
    cp "$inputs/busy.sd" "$inputs/busy-first.sd"
  elif ! cmp -s "$inputs/busy.grid" "$inputs/busy-first.grid" || ! cmp -s "$inputs/busy.sd" "$inputs/busy-first.sd"; then
    echo "$1: the grid or the result differs from the first run's" >&2
    exit 1
  fi
  awk '$1 == "seconds:" {print $2}' <<<"$out"
}

# The load runs only while the measured run does (and stops by itself after two minutes
# should the script be interrupted).
busyonce() {
  "$load" --threads "$busy" --seconds 120 &
  local pid=$!
  sleep 0.2
  local t
  t=$(once "$1")
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  echo "$t"
}

quiet=() loaded=() oquiet=() oloaded=() loads=()
for ((r = 0; r < rounds; ++r)); do
  loads+=("$(cut -d' ' -f1 /proc/loadavg)")
  quiet+=("$(once "$bench")")
  [[ -z $other ]] || oquiet+=("$(once "$other")")
  loaded+=("$(busyonce "$bench")")
  [[ -z $other ]] || oloaded+=("$(busyonce "$other")")
done

row() {  # name, quiet times, loaded times (as one string each)
  local q l
  q=$(tr ' ' '\n' <<<"$2" | median)
  l=$(tr ' ' '\n' <<<"$3" | median)
  awk -v n="$1" -v q="$q" -v l="$l" 'BEGIN {printf "| %s | %.2f | %.2f | %.2f |\n", n, q, l, l / q}'
}
echo "load average before the rounds: ${loads[*]}"
echo "| S1 640x480, 200 frames${folder:+ from a BMP folder}, median of $rounds | as it is (s) | with $busy busy threads (s) | busy / as it is |"
echo "|---|---|---|---|"
row "$bench" "${quiet[*]}" "${loaded[*]}"
[[ -z $other ]] || row "$other" "${oquiet[*]}" "${oloaded[*]}"
