#!/usr/bin/env bash
# Runs the Windows checks under Wine, headless, in a fresh prefix of the DLL's width
# (duckvolt_win32.dll: 32-bit, duckvolt_win64.dll: 64-bit) in a temporary folder: the check
# host, the settings write check, and the talk-report benchmark with a few iterations (its
# figures are printed, never checked). The plugin sits in a plugins folder beside the
# programs; the working directory holds duckvolt.cfg. Prints how long the prefix and the run
# took, and appends that line to the file DUCKVOLT_WINE_TIMES names, if it names one
# (scripts/windows-check.sh shows it).
#   run-wine-check.sh DLL WINE_CHECK_HOST.EXE SETTINGS_WRITE_CHECK.EXE WINE_BENCH.EXE
set -euo pipefail
[ $# -eq 4 ] || { echo "usage: $0 DLL HOST.EXE SETTINGS_CHECK.EXE BENCH.EXE" >&2; exit 2; }
# shellcheck source=../../scripts/lib/wine.sh
source "$(dirname "$0")/../../scripts/lib/wine.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/duckvolt-wine.XXXXXX")
cleanup() {
  wine_stop
  rm -rf "$work"
}
trap cleanup EXIT
dll=$(basename "$1")
case $dll in
*_win64.dll) arch=win64 ;;
*) arch=win32 ;;
esac

mkdir -p "$work/run/plugins"
cp "$1" "$work/run/plugins/"
cp "$2" "$3" "$4" "$work/run/"
host=$(basename "$2") settings_check=$(basename "$3") bench=$(basename "$4")

seconds() { date +%s.%N; }
started=$(seconds)
wine_prefix "$work" "$arch"
prefixed=$(seconds)

cd "$work/run"
status=0
wine "$host" "plugins\\$dll" || status=1
wine "$settings_check" || status=1
echo "talk reports, a few iterations only (bench/run-wine.sh measures):"
wine "$bench" "plugins\\$dll" 200 || status=1
wine_wait || status=1
finished=$(seconds)

times=$(awk -v a="$started" -v b="$prefixed" -v c="$finished" -v dll="$dll" \
  'BEGIN { printf "%s: wine prefix created in %.1f s; checks ran in %.1f s", dll, b - a, c - b }')
echo "$times"
[ -z "${DUCKVOLT_WINE_TIMES:-}" ] || echo "$times" >>"$DUCKVOLT_WINE_TIMES"
exit $status
