#!/usr/bin/env bash
# From a scenario's shell steps: ends, or starts again, a player that "#@ player sandboxed"
# started (scripts/lib/sandbox.sh).
#   sandbox-instance.sh stop NAME    ends it as its player's own end would, and waits (at most
#                                    about 30 s) until its sandbox and proxy have gone; its
#                                    instance's directory stays, as flatpak leaves it
#   sandbox-instance.sh start NAME   starts the app again as it was first started: a new
#                                    instance; returns once it owns its name and plays
#   sandbox-instance.sh pid NAME     prints its player's process ID (as the host counts)
set -euo pipefail
here=$(dirname "$(realpath "$0")")
source "$here/../../scripts/lib/players.sh"
source "$here/../../scripts/lib/sandbox.sh"
: "${SANDBOX_DIR:?no sandboxed players: the scenario needs a \"#@ player sandboxed\" line}"
if [ $# -ne 2 ]; then
  echo "usage: sandbox-instance.sh stop|start|pid NAME" >&2
  exit 2
fi
case $1 in
  stop) stop_sandboxed_player "$2" || { echo "sandboxed $2 did not end" >&2; exit 1; } ;;
  start) restart_sandboxed_player "$2" ;;
  pid)
    _sandbox_load "$2"
    echo "$sb_player"
    ;;
  *)
    echo "usage: sandbox-instance.sh stop|start|pid NAME" >&2
    exit 2
    ;;
esac
