#!/usr/bin/env bash
# The Windows DLLs: cross-builds both with mingw-w64 (presets win32 and win64, build-win32/ and
# build-win64/), checks their export and import tables, and runs the Windows check host
# against each under Wine: talk reports on a real player window, a player that hangs, the
# settings dialog through its controls, chat commands and info.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
for preset in win32 win64; do
  cmake --preset $preset >/dev/null
  cmake --build --preset $preset
  ctest --preset $preset
  grep -h 'wine prefix created' build-$preset/Testing/Temporary/LastTest.log || true
done
