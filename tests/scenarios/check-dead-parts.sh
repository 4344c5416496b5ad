#!/usr/bin/env bash
# The scenario runner names a bus or a part of a sound server that dies, in one line with its
# exit status and its log, instead of a transcript that differs far from the cause:
#   during set-up (a WirePlumber that exits at once, as it does where logind is missing),
#   during a scenario (the pulse server killed, the bus killed).
#   check-dead-parts.sh BIN
set -euo pipefail
bin=$1
here=$(dirname "$(realpath "$0")")
work=$(mktemp -d /tmp/duckvolt-dead-parts.XXXXXX)
trap 'rm -rf "$work"' EXIT

# A wireplumber that fails the way the packaged one does without /run/systemd/seats.
mkdir "$work/bin"
cat >"$work/bin/wireplumber" <<'SCRIPT'
#!/bin/sh
echo "failed to start systemd logind monitor: -2 (No such file or directory)" >&2
exit 1
SCRIPT
chmod +x "$work/bin/wireplumber"

failures=0
# expect PATTERN SOUND SCENARIO [PATH]: the runner fails, with a line matching PATTERN (an
# extended regular expression for the whole line) that names a log which is still there.
# SOUND is pulseaudio, pipewire or - (none); PATH goes before the search path.
expect() {
  local pattern=$1 sound=$2 scenario=$3 path=${4:-} output status=0 line log
  local sound_option=(--sound "$sound")
  [ "$sound" != - ] || sound_option=()
  output=$(PATH="$path$PATH" bash "$here/run-scenario.sh" --run "${sound_option[@]}" "$bin" \
    "$here/$scenario" 2>&1) || status=$?
  line=$(grep -xE "$pattern" <<<"$output" | head -n 1) || true
  log=${line##*its log: }
  if [ $status -eq 0 ] || [ -z "$line" ] || [ ! -f "$log" ]; then
    echo "FAIL $scenario (sound: $sound): no line matching '$pattern' naming a kept log" \
      "(exit $status); output:"
    sed 's/^/  /' <<<"$output"
    failures=$((failures + 1))
  else
    echo "ok   $scenario (sound: $sound): $line"
  fi
  # The logs a failed run kept.
  grep -oE '/tmp/duckvolt-scenario\.[A-Za-z0-9]+' <<<"$output" | sort -u | xargs -r rm -rf
}

expect "wireplumber exited \(status 1\) during set-up; its log: .*/wireplumber\.log" \
  pipewire stream_players.scn "$work/bin:"
expect "pipewire-pulse exited \(status 137\) during the scenario; its log: .*/pipewire-pulse\.log" \
  pipewire dead-parts/sound_server_killed.scn
expect "pulseaudio exited \(status 137\) during the scenario; its log: .*/pulseaudio\.log" \
  pulseaudio dead-parts/sound_server_killed.scn
expect "dbus-daemon exited \(status 0\) during the scenario; its log: .*/dbus-daemon\.log" \
  - dead-parts/bus_killed.scn
[ $failures -eq 0 ]
