#!/usr/bin/env bash
# Plays a short voice session in the stand-in host against a real mpv on a private session
# bus: the transcript shows every talk report and the player's volume after it.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)

bash scripts/install-deps.sh build player
source scripts/lib/build.sh
work=$(mktemp -d /tmp/duckvolt-demo.XXXXXX)
trap 'rm -rf "$work"' EXIT
stage default "$work/stage" duckvolt_plugin duckvolt-host mpris_probe

export DUCKVOLT_BIN=$work/stage/bin
source scripts/lib/players.sh
trap 'stop_all; rm -rf "$work"' EXIT

start_bus "$work"
start_mpv "$work"
cd "$work"
"$DUCKVOLT_BIN/duckvolt-host" --plugin "$work/stage/plugins/duckvolt_linux_amd64.so" \
  "$top/examples/voice-session.scn"
