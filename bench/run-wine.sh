#!/usr/bin/env bash
# The Windows rows of docs/benchmarks.md in one run: builds both DLLs (presets win32 and
# win64) and, under Wine in a fresh headless prefix of each width, measures what a talk
# report costs the client's thread next to one bare SendMessageW to the same player window,
# and how long a report waits on a player that does not answer (bench/wine_bench.cpp).
# Prints the rows (Markdown) with the machine and the command.
#   bench/run-wine.sh [REPORTS]    (default 10,000 reports and as many bare sends per DLL)
set -euo pipefail
reports=${1:-10000}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# shellcheck source=../scripts/lib/wine.sh
source scripts/lib/wine.sh
# shellcheck source=../scripts/lib/build.sh
source scripts/lib/build.sh

work=$(mktemp -d /tmp/duckvolt-wine-bench.XXXXXX)
cleanup() {
  wine_stop
  rm -rf "$work"
}
trap cleanup EXIT
# Each width's run folder: the DLL in plugins/, the benchmark in bin/.
for preset in win32 win64; do
  stage $preset "$work/$preset/run" duckvolt_plugin wine_bench
done

field() { awk -v key="$2" -v n="$3" '$1 == key { print $n }' "$1"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

rows=()
for preset in win32 win64; do
  dll=duckvolt_$preset.dll
  wine_prefix "$work/$preset" $preset
  # Bounded, generously: a run of 10,000 reports takes seconds.
  (cd "$work/$preset/run" && timeout 1800 wine bin/wine_bench.exe "plugins\\$dll" "$reports") \
    >"$work/$preset.txt"
  wine_wait
  wine_stop
  out=$work/$preset.txt
  rows+=("| $dll | talk report on the client's thread, player answering | $(field "$out" report 2) µs | $(field "$out" report 3) µs | $(field "$out" report 4) µs | $(ratio "$(field "$out" report 2)" "$(field "$out" bare 2)") x a bare send |")
  rows+=("| $dll | one bare SendMessageW to the same window | $(field "$out" bare 2) µs | $(field "$out" bare 3) µs | $(field "$out" bare 4) µs | |")
  rows+=("| $dll | one FindWindowW, as every report makes afresh | $(field "$out" find 2) µs | $(field "$out" find 3) µs | $(field "$out" find 4) µs | |")
  rows+=("| $dll | talk report while the player does not answer ($(field "$out" hung 2) reports) | $(field "$out" hung 3) ms | $(field "$out" hung 4) ms | $(field "$out" hung 5) ms | |")
done

lscpu_field() { lscpu | awk -F: -v key="$1" '$1 == key { gsub(/^ +/, "", $2); print $2; exit }'; }
echo "Machine: $(lscpu_field 'Model name'), $(nproc) cores, Linux $(uname -r), $(wine --version);" \
  "run $(date -u '+%Y-%m-%d %H:%M UTC'); $reports reports per DLL."
echo
echo "| DLL | What | Median | p99 | Longest | |"
echo "|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
echo
echo "Command: bench/run-wine.sh $reports"
