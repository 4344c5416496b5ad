#!/usr/bin/env bash
# Inside a scenario with "#@ sound": acts on the process that serves the pulse protocol
# (pulseaudio, or pipewire-pulse with PipeWire itself left running).
#   sound-server.sh freeze   stops it with SIGSTOP: it holds every client that waits on it
#   sound-server.sh thaw     lets it go on
#   sound-server.sh kill     ends it (SIGTERM, SIGKILL after 10 s) and waits until it has gone;
#                            its end is no failure of the scenario
#   sound-server.sh start    starts it again at the same socket and waits until it answers
# A server started here leaves sound-server.pid in the working directory, where the scenario
# runner finds it to stop it.
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/players.sh"
: "${SOUND_KIND:?no sound server: the scenario needs a #@ sound line}"

pid=$SOUND_PULSE_PID
[ ! -e sound-server.pid ] || pid=$(cat sound-server.pid)

case ${1:-} in
  freeze) kill -STOP "$pid" ;;
  thaw) kill -CONT "$pid" ;;
  kill)
    stop_on_purpose "$pid"
    if ! gone_within 100 "$pid"; then
      kill -KILL "$pid" 2>/dev/null || true
      gone_within 100 "$pid" || { echo "the sound server ($pid) did not end" >&2; exit 1; }
    fi
    rm -f sound-server.pid
    ;;
  start)
    if alive "$pid"; then
      echo "the sound server ($pid) is still running" >&2
      exit 1
    fi
    launch_pulse_server
    echo "$PART_PID" >sound-server.pid
    wait_for_sound_server
    ;;
  *)
    echo "usage: sound-server.sh freeze|thaw|kill|start" >&2
    exit 2
    ;;
esac
