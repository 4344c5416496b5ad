#!/usr/bin/env bash
# Checks that sandboxed players (scripts/lib/sandbox.sh) show the plugin what Flatpak apps show
# it, on a private bus and sound server:
#   - the bus reports the proxy's process for the app's MPRIS name, not the player's;
#   - /proc/<that process>/root/.flatpak-info names the app and the instance;
#   - bwrapinfo.json's child-pid is an ancestor of the player (as the host counts) and the first
#     process of the player's PID namespace, in which the player is PID 2 (NSpid);
#   - the stream's application.process.id is the PID of its process inside the sandbox, and two
#     instances of one app play with the same one;
#   - on PipeWire the stream carries pipewire.access.portal.app_id = the app and
#     pipewire.client.access = flatpak; on PulseAudio neither;
#   - an instance that ends leaves its directory and takes its proxy along; started again it is
#     a new instance, and the facts above hold for it.
# With --flatpak the real flatpak runs the fake player (make-flatpak-app.sh builds it), else the
# arrangement is made from bubblewrap and xdg-dbus-proxy. Prints what it found for each
# instance, the stream's and its client's properties on the sound server last. Skipped (77)
# where bubblewrap cannot make a sandbox, or with --flatpak where it cannot make flatpak's.
#   check-arrangement.sh [--flatpak] pulseaudio|pipewire BIN
set -euo pipefail
flatpak=0
if [ "${1:-}" = --flatpak ]; then flatpak=1; shift; fi
if [ $# -ne 2 ]; then
  echo "usage: check-arrangement.sh [--flatpak] pulseaudio|pipewire BIN" >&2
  exit 2
fi
kind=$1
export DUCKVOLT_BIN
DUCKVOLT_BIN=$(realpath "$2")
here=$(dirname "$(realpath "$0")")
source "$here/../../scripts/lib/players.sh"
source "$here/../../scripts/lib/sandbox.sh"

programs=(bwrap xdg-dbus-proxy dbus-send pactl pacat mpv)
[ $flatpak -eq 0 ] || programs+=(flatpak)
for program in "${programs[@]}"; do
  command -v "$program" >/dev/null || {
    echo "$program is missing (the sandbox checks need bubblewrap, xdg-dbus-proxy, flatpak," \
      "pulseaudio-utils, mpv and mpv-mpris)" >&2
    exit 1
  }
done
if ! bwrap --ro-bind / / --unshare-pid true 2>/dev/null; then
  echo "skipped: bubblewrap cannot make a sandbox here"
  exit 77
fi
if [ $flatpak -eq 1 ] && reason=$(sandbox_flatpak_unusable); then
  echo "skipped: $reason"
  exit 77
fi

work=$(mktemp -d /tmp/duckvolt-sandbox.XXXXXX)
cleanup() {
  local status=$?
  stop_sandboxed_players
  stop_all
  if [ "$status" -ne 0 ]; then
    echo "logs kept in $work" >&2
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

start_bus "$work/session"
start_sound_server "$kind" "$work/sound"
sandbox_setup "$work/sandbox"

# The instances: APP NAME OPTIONS, and the PID their stream's process has inside the sandbox.
if [ $flatpak -eq 1 ]; then
  export FLATPAK_HOME=$work/flatpak-home
  bash "$here/make-flatpak-app.sh" "$FLATPAK_HOME" "$DUCKVOLT_BIN" org.duckvolt.Deaf deaf
  instances=(
    "org.duckvolt.Deaf deaf --flatpak --ignore-volume --stream | 3"
    "org.duckvolt.Deaf deaf.instance2 --flatpak --stream | 3"
  )
else
  instances=(
    "org.duckvolt.Deaf deaf --ignore-volume --stream | 3"
    "org.duckvolt.Deaf deaf-quiet --no-mpris | 3"
    "io.mpv.Mpv mpv --mpv --sound | 2"
    "org.duckvolt.Deaf deaf-later --no-mpris --stream-pid 5 | 5"
  )
fi

# stream_properties NAME: the properties of the stream whose application.name is NAME
# (key = "value" lines), then "client N": its client.
stream_properties() {
  timeout 5 pactl list sink-inputs | awk -v name="$1" '
    function flush() { if (found) { printf "%s", props; print "client " client; done = 1 } }
    /^Sink Input #/ { if (!done) flush(); client = ""; props = ""; found = 0; next }
    /^\tClient: / { client = $2 }
    /^\t\t[a-z][^ ]* = / {
      props = props $0 "\n"
      if ($1 == "application.name" && $3 == "\"" name "\"") found = 1
    }
    END { if (!done) flush() }'
}

# property TEXT KEY: the value of KEY in TEXT's "key = "value"" lines, empty when none.
property() { sed -n "s/^[[:space:]]*$2 = \"\(.*\)\"$/\1/p" <<<"$1" | head -1; }

# nspid PID: the NSpid line's numbers, host first.
nspid() { sed -n 's/^NSpid:[[:space:]]*//p' "/proc/$1/status" | tr -s '\t ' ' '; }

# ancestor A P: A is P or one of its ancestors.
ancestor() {
  local p=$2
  while [ "$p" != 0 ]; do
    [ "$p" = "$1" ] && return 0
    p=$(_sandbox_parent "$p")
  done
  return 1
}

# inside_pid_of PLAYER INNER: the host's PID of the process that is INNER inside PLAYER's PID
# namespace, among PLAYER and its descendants.
inside_pid_of() {
  local pid
  for pid in $1 $(pgrep -P "$1" 2>/dev/null); do
    [ "$(nspid "$pid" | awk '{print $NF}')" = "$2" ] && { echo "$pid"; return; }
  done
  return 1
}

# check_instance APP NAME MPRIS INNER_STREAM_PID: the facts for one running instance.
check_instance() {
  local app=$1 name=$2 mpris=$3 inner=$4 key instance child player info bus_pid
  key=$(sandbox_key "$name")
  instance=SANDBOX_INSTANCE_$key child=SANDBOX_CHILD_$key player=SANDBOX_PID_$key
  instance=${!instance} child=${!child} player=${!player}
  info=$XDG_RUNTIME_DIR/.flatpak/$instance
  [ -f "$info/info" ] && [ -f "$info/bwrapinfo.json" ] || fail "$name: $info lacks info or bwrapinfo.json"
  grep -Eq "\"child-pid\": $child([^0-9]|$)" "$info/bwrapinfo.json" || fail "$name: child-pid is not $child"

  # The sandbox's first process, as the host counts it, leads to the player, PID 2 inside.
  ancestor "$child" "$player" || fail "$name: child-pid $child is no ancestor of the player $player"
  [ "$(nspid "$child" | awk '{print $NF}')" = 1 ] || fail "$name: child-pid $child is not PID 1 inside"
  [ "$(nspid "$player")" = "$player 2" ] || fail "$name: the player's NSpid is $(nspid "$player"), not $player 2"
  grep -Eq "\"pid-namespace\": $(stat -L -c %i "/proc/$player/ns/pid")([^0-9]|$)" \
    "$info/bwrapinfo.json" ||
    fail "$name: the player is not in the PID namespace bwrapinfo.json names"

  if [ "$mpris" = 1 ]; then
    bus_pid=$(sandbox_bus_pid "org.mpris.MediaPlayer2.$name")
    [ "$bus_pid" != 0 ] || fail "$name: the bus names no process for org.mpris.MediaPlayer2.$name"
    [ "$bus_pid" != "$player" ] && ! ancestor "$player" "$bus_pid" ||
      fail "$name: the bus reports the player ($bus_pid), not the proxy"
    [ "$(cat "/proc/$bus_pid/comm")" = xdg-dbus-proxy ] ||
      fail "$name: the bus reports $bus_pid ($(cat "/proc/$bus_pid/comm")), not xdg-dbus-proxy"
    [ "$(stat -L -c %i "/proc/$bus_pid/ns/pid")" = "$(stat -L -c %i /proc/self/ns/pid)" ] ||
      fail "$name: the proxy is in a PID namespace of its own"
    local flatpak_info
    flatpak_info=$(cat "/proc/$bus_pid/root/.flatpak-info") ||
      fail "$name: no /proc/$bus_pid/root/.flatpak-info"
    grep -qx "name=$app" <<<"$flatpak_info" || fail "$name: the proxy's .flatpak-info names no $app"
    grep -qx "instance-id=$instance" <<<"$flatpak_info" ||
      fail "$name: the proxy's .flatpak-info names no instance $instance"
  fi

  local props stream_pid portal access client
  props=$(stream_properties "$name")
  stream_pid=$(property "$props" application.process.id)
  [ "$stream_pid" = "$inner" ] ||
    fail "$name: the stream's application.process.id is '$stream_pid', not $inner"
  inside_pid_of "$player" "$inner" >/dev/null ||
    fail "$name: no process of the player is $inner inside its sandbox"
  portal=$(property "$props" pipewire.access.portal.app_id)
  access=$(property "$props" pipewire.client.access)
  if [ "$kind" = pipewire ]; then
    [ "$portal" = "$app" ] && [ "$access" = flatpak ] ||
      fail "$name: on PipeWire the stream has portal app_id '$portal' and access '$access'"
  else
    [ -z "$portal$access" ] || fail "$name: on PulseAudio the stream has portal properties"
  fi
  local bus="no MPRIS name"
  [ -z "${bus_pid:-}" ] || bus="bus process $bus_pid $(cat "/proc/$bus_pid/comm")"
  echo "$name ($app, instance $instance): $bus, child-pid $child, player NSpid" \
    "$(nspid "$player"), stream process.id $stream_pid, portal app_id '$portal'," \
    "client access '$access'"
}

for entry in "${instances[@]}"; do
  read -ra words <<<"${entry% |*}"
  start_sandboxed_player "${words[@]}"
done
for entry in "${instances[@]}"; do
  read -ra words <<<"${entry% |*}"
  mpris=1
  [[ " ${words[*]} " != *" --no-mpris "* ]] || mpris=0
  check_instance "${words[0]}" "${words[1]}" "$mpris" "${entry##*| }"
done

# Two instances of one app: their streams carry the same process ID.
first=$(read -ra w <<<"${instances[0]}" && echo "${w[1]}")
second=$(read -ra w <<<"${instances[1]}" && echo "${w[1]}")
[ "$(property "$(stream_properties "$first")" application.process.id)" = \
  "$(property "$(stream_properties "$second")" application.process.id)" ] ||
  fail "$first and $second play with different process IDs"

# The first instance ends: its directory stays, its proxy goes; started again it is another
# instance, and the old directory is gone.
key=$(sandbox_key "$first")
old_instance=SANDBOX_INSTANCE_$key
old_instance=${!old_instance}
old_proxy=$(sandbox_bus_pid "org.mpris.MediaPlayer2.$first")
stop_sandboxed_player "$first" || fail "$first did not stop"
name_gone() { [ "$(sandbox_bus_pid "$1")" = 0 ]; }
_sandbox_wait 100 name_gone "org.mpris.MediaPlayer2.$first" ||
  fail "org.mpris.MediaPlayer2.$first stayed on the bus"
[ -e "$XDG_RUNTIME_DIR/.flatpak/$old_instance/bwrapinfo.json" ] ||
  fail "$first: the directory of the ended instance went with it"
gone_within 100 "$old_proxy" || fail "$first: the proxy ($old_proxy) outlived its sandbox"
restart_sandboxed_player "$first"
new_instance=SANDBOX_INSTANCE_$key
new_instance=${!new_instance}
[ "$new_instance" != "$old_instance" ] || fail "$first started again as the same instance"
[ ! -e "$XDG_RUNTIME_DIR/.flatpak/$old_instance" ] ||
  fail "$first: the ended instance's directory stayed after a new start"
read -ra words <<<"${instances[0]% |*}"
check_instance "${words[0]}" "$first" 1 "${instances[0]##*| }"

echo "The stream of $first and its client on $kind:"
stream_properties "$first"
timeout 5 pactl list clients | awk -v id="$(stream_properties "$first" | sed -n 's/^client //p')" '
  /^Client #/ { show = ($2 == "#" id) } show'
echo "the arrangement holds on $kind$([ $flatpak -eq 0 ] || echo ", with flatpak")"
