#!/usr/bin/env bash
# Inside a scenario: stops the session bus, starts a new one at the same address, and the
# named fake players on it again. The new processes leave .pid files in the working
# directory, where the scenario runner finds them to stop them. Each wait is bounded.
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/players.sh"

stop_on_purpose "$BUS_PID"
gone_within 100 "$BUS_PID" || { echo "the bus daemon ($BUS_PID) did not end within 10 s" >&2; exit 1; }
start_bus "$BUS_DIR"
echo "$BUS_PID" >bus.pid
for name in "$@"; do
  "$DUCKVOLT_BIN/fake_mpris_player" "$name" &
  echo $! >"$name.pid"
done
