#!/usr/bin/env bash
# Runs a soak scenario in duckvolt-soak on a private session bus, with the players that its
# "#@ player fake NAME [OPTIONS]" lines name, in a working directory of its own. The line
# "#@ soak REPORTS seed SEED lower WIRE raise WIRE" says what to make; the exit status of
# duckvolt-soak is the verdict, and its figures are printed.
#   run-soak.sh BIN SCENARIO    (BIN holds duckvolt-soak, the plugin and the player tools)
set -euo pipefail
bin=$(realpath "$1")
scenario=$(realpath "$2")
soak=$(sed -n 's/^#@ soak *//p' "$scenario")
[ -n "$soak" ] || { echo "$scenario has no \"#@ soak\" line" >&2; exit 2; }

export DUCKVOLT_BIN=$bin
source "$(dirname "$0")/../../scripts/lib/players.sh"
work_dir soak
work=$WORK

start_bus "$work/session"
no_sound_server "$work"
while read -r name options; do
  # shellcheck disable=SC2086
  start_fake_player "$name" $options
done < <(sed -n 's/^#@ player fake *//p' "$scenario")

mkdir "$work/cwd"
cd "$work/cwd"
# shellcheck disable=SC2086
"$bin/duckvolt-soak" "$scenario" $soak
