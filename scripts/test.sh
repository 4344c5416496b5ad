#!/usr/bin/env bash
# Everything from a fresh Debian 12 machine to a full test run: installs what is missing,
# builds with warnings as errors and runs every test: the unit, dialog, scenario, soak and
# memcheck tests; the same under AddressSanitizer and UndefinedBehaviorSanitizer; short fuzz
# runs; the benchmarks with a few iterations; the 32- and 64-bit Windows DLLs under Wine; the
# installer package.
set -euo pipefail
cd "$(dirname "$0")/.."

# Each set-up step once: the scripts run below skip the installing and the configuring.
bash scripts/install-deps.sh
export DUCKVOLT_DEPS_READY=1
source scripts/lib/build.sh
for preset in ci asan fuzz win32 win64; do
  configure_preset $preset
done
configure_preset ci
ci_dir=$BUILD_DIR

echo "building (preset ci)"
build_preset ci
echo "building and testing under the sanitizers (preset asan)"
build_preset asan
ctest --preset asan -j2

echo "fuzzing, a short fixed number of inputs each (preset fuzz)"
bash tests/fuzz/run-short.sh
echo "the Windows DLLs (presets win32, win64)"
bash scripts/windows-check.sh
echo "the installer package"
bash scripts/package.sh --linux-preset ci --out "$ci_dir/dist" --built "$ci_dir/dist/built"

# bench_rows FILE TAG...: the table's heading and its rows whose last column (How) names one
# of the TAGs; fails when a TAG has no row.
bench_rows() {
  local file=$1
  shift
  awk -F'|' -v tags="$*" '
    BEGIN { n = split(tags, wanted, " "); for (i = 1; i <= n; i++) want[wanted[i]] = 1 }
    !/^\|/ { next }
    { tag = $(NF - 1); gsub(/^ +| +$/, "", tag) }
    tag == "How" || tag ~ /^-+$/ || tag in want { print }
    tag in want { seen[tag] = 1 }
    END {
      for (i = 1; i <= n; i++)
        if (!(wanted[i] in seen)) { print "no benchmark row tagged " wanted[i] > "/dev/stderr"; failed = 1 }
      exit failed
    }' "$file"
}
echo "benchmarks, a few iterations only:"
bench_table=$(mktemp /tmp/duckvolt-bench-table.XXXXXX)
trap 'rm -f "$bench_table"' EXIT
bash bench/run.sh --quick --preset ci >"$bench_table"
bench_rows "$bench_table" core fake pulseaudio-fake pulseaudio-lag sandbox

ctest --preset ci -j2
