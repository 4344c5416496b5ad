#!/usr/bin/env bash
# The Windows DLLs: cross-builds both with mingw-w64 (presets win32 and win64), checks their
# export and import tables, and runs the Windows check host against each under Wine: talk
# reports on a real player window, a player that hangs, the settings dialog through its
# controls, chat commands and info. Prints how long each Wine prefix and run took.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh build windows
source scripts/lib/build.sh
DUCKVOLT_WINE_TIMES=$(mktemp /tmp/duckvolt-wine-times.XXXXXX)
export DUCKVOLT_WINE_TIMES
trap 'rm -f "$DUCKVOLT_WINE_TIMES"' EXIT
for preset in win32 win64; do
  build_preset $preset
  ctest --preset $preset
done
cat "$DUCKVOLT_WINE_TIMES"
