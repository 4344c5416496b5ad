# A private D-Bus session bus and media players on it, for the demo and the tests, and a
# private sound server (PulseAudio or PipeWire) for the players' streams.
# Source this file, then: start_bus DIR; [start_sound_server KIND DIR | no_sound_server DIR];
# start_mpv DIR [--sound]; start_fake_player NAME [OPTIONS]; start_other_stream NAME;
# stop_sound_server; stop_all stops everything started (call it from the caller's EXIT trap).
# Needs $DUCKVOLT_BIN: the folder holding mpris_probe and fake_mpris_player.
# Every wait here has a time limit. The bus and the sound server's processes are "parts": one
# that ends, or never gets ready, fails the set-up at once with a line naming it, its exit
# status and its log (check_parts, part_ended).

_players_lib=$(dirname "$(realpath "${BASH_SOURCE[0]}")")
_started_pids=()
_part_names=()
_part_pids=()
_part_logs=()

# shellcheck source=scripts/lib/processes.sh
source "$(dirname "${BASH_SOURCE[0]}")/processes.sh"

# Last started first: the players end before the bus they are on goes away under them. One
# that has not ended 30 s after SIGTERM gets SIGKILL.
stop_all() {
  local i pid
  for ((i = ${#_started_pids[@]} - 1; i >= 0; i--)); do
    pid=${_started_pids[i]}
    stop_process "$pid"
    gone_within 300 "$pid" || kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  _started_pids=()
}

# work_dir NAME: a new folder /tmp/duckvolt-NAME.XXXXXX in WORK; when the script exits, every
# process started here is stopped and the folder removed.
work_dir() {
  WORK=$(mktemp -d "/tmp/duckvolt-$1.XXXXXX")
  trap 'stop_all; rm -rf "$WORK"' EXIT
}

# start_part NAME LOG COMMAND...: runs COMMAND in the background as the part NAME, its output
# appended to LOG; its process ID in PART_PID.
start_part() {
  local name=$1 log=$2
  shift 2
  [ -n "${PARTS_DIR:-}" ] || export PARTS_DIR=${log%/*}
  "$@" </dev/null >>"$log" 2>&1 &
  PART_PID=$!
  _started_pids+=("$PART_PID")
  _part_names+=("$name")
  _part_pids+=("$PART_PID")
  _part_logs+=("$log")
}

# A part that a scenario stops itself (a bus or a sound server taken down on purpose) leaves
# a mark in PARTS_DIR (the folder of the first part's log), so that its end is no failure.
_stopped_mark() { echo "${PARTS_DIR:-/nonexistent}/stopped.$1"; }

# stop_on_purpose PID: stops a part as a step of the scenario, not as a failure.
stop_on_purpose() {
  [ -z "${PARTS_DIR:-}" ] || : >"$(_stopped_mark "$1")"
  stop_process "$1"
}

# part_ended PID STATUS WHEN: when PID is a part that did not end on purpose, prints the line
# that names it ("wireplumber exited (status 1) during set-up; its log: ...") and succeeds.
part_ended() {
  local i
  [ ! -e "$(_stopped_mark "$1")" ] || return 1
  for i in "${!_part_pids[@]}"; do
    [ "${_part_pids[i]}" = "$1" ] || continue
    echo "${_part_names[i]} exited (status $2) $3; its log: ${_part_logs[i]}" >&2
    return 0
  done
  return 1
}

# check_parts WHEN: fails, naming it, when a part has ended (other than on purpose).
check_parts() {
  local pid status
  for pid in "${_part_pids[@]}"; do
    alive "$pid" && continue
    status=0
    wait "$pid" 2>/dev/null || status=$?
    part_ended "$pid" "$status" "$1" && return 1
  done
  return 0
}

# _part_log NAME: the log of the part NAME last started.
_part_log() {
  local i
  for ((i = ${#_part_names[@]} - 1; i >= 0; i--)); do
    [ "${_part_names[i]}" != "$1" ] || { echo "${_part_logs[i]}"; return; }
  done
  echo "(none)"
}

# wait_ready NAME TENTHS CHECK...: until CHECK succeeds, up to TENTHS tenths of a second.
# Fails at once when a part ends meanwhile, and names NAME when it never gets ready.
wait_ready() {
  local name=$1 tenths=$2 i
  shift 2
  for ((i = 0; i <= tenths; i++)); do
    "$@" && return 0
    check_parts "during set-up" || return 1
    [ "$i" -eq "$tenths" ] || sleep 0.1
  done
  echo "$name did not become ready within $((tenths / 10)) s; its log: $(_part_log "$name")" >&2
  return 1
}

# start_bus DIR: a session bus of our own at DIR/bus, exported as DBUS_SESSION_BUS_ADDRESS.
start_bus() {
  local dir=$1
  mkdir -p "$dir"
  rm -f "$dir/bus"
  start_part dbus-daemon "$dir/dbus-daemon.log" \
    dbus-daemon --session --address="unix:path=$dir/bus" --nofork --nopidfile
  BUS_PID=$PART_PID
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/bus"
  wait_ready dbus-daemon 100 test -S "$dir/bus"
}

# start_mpv DIR [--sound]: a headless mpv serving MPRIS; its IPC socket is DIR/mpv.sock. Idle
# with no audio output, or with --sound playing an endless tone on the sound server
# (PULSE_SERVER), returning once its stream is there.
start_mpv() {
  local dir=$1 sound=${2:-}
  local play=(--idle=yes --ao=null)
  [ "$sound" != --sound ] || play=(--ao=pulse av://lavfi:sine=frequency=440)
  mkdir -p "$dir/mpv-home"
  HOME="$dir/mpv-home" mpv "${play[@]}" --no-video --no-terminal \
    --input-ipc-server="$dir/mpv.sock" --load-scripts=no --script=/usr/lib/mpv-mpris/mpris.so \
    >"$dir/mpv.log" 2>&1 &
  MPV_PID=$!
  _started_pids+=("$MPV_PID")
  export MPV_PID
  "$DUCKVOLT_BIN/mpris_probe" wait org.mpris.MediaPlayer2.mpv 10000 || return 1
  [ "$sound" != --sound ] || wait_for_stream application.process.id "$MPV_PID"
}

# start_fake_player NAME [OPTIONS]: the tests' own player as org.mpris.MediaPlayer2.NAME;
# its process ID is exported as FAKE_PID_NAME. With --stream it returns once the stream is
# on the sound server.
start_fake_player() {
  local name=$1
  shift
  "$DUCKVOLT_BIN/fake_mpris_player" "$name" "$@" &
  local pid=$!
  _started_pids+=("$pid")
  export "FAKE_PID_$name=$pid"
  "$DUCKVOLT_BIN/mpris_probe" wait "org.mpris.MediaPlayer2.$name" 10000 || return 1
  case " $* " in
    *" --stream "*) wait_for_stream application.name "$name" ;;
  esac
}

# A sound server of our own. PULSE_SERVER names its socket; SOUND_KIND, SOUND_DIR and
# SOUND_PULSE_PID (the process that serves the pulse protocol) let
# tests/scenarios/sound-server.sh freeze, kill and start it again. No part of it needs a
# session bus, a systemd user session or /run/user: it starts in a container or a chroot too.

# pulse_answers: pactl reaches the server and it has a sink.
pulse_answers() {
  timeout 5 pactl info >/dev/null 2>&1 &&
    [ -n "$(timeout 5 pactl list short sinks 2>/dev/null)" ]
}

# default_sink_chosen: the default sink is one of the sinks. On PipeWire the session manager
# chooses it; until it runs no stream is linked to any sink.
default_sink_chosen() {
  local default
  default=$(timeout 5 pactl info 2>/dev/null | sed -n 's/^Default Sink: //p') &&
    [ -n "$default" ] &&
    timeout 5 pactl list short sinks 2>/dev/null | cut -f2 | grep -qxF "$default"
}

# wait_for_sound_server: up to 20 s until the server answers, and as long again until its
# default sink is chosen; fails at once when a part of it ends.
wait_for_sound_server() {
  local chooser=pulseaudio
  [ "$SOUND_KIND" = pulseaudio ] || chooser=wireplumber
  wait_ready "$(_pulse_server_name)" 200 pulse_answers &&
    wait_ready "$chooser" 200 default_sink_chosen
}

# wait_for_stream PROPERTY VALUE: up to 20 s until a playback stream has PROPERTY = "VALUE".
wait_for_stream() {
  local i
  for i in $(seq 200); do
    timeout 5 pactl list sink-inputs 2>/dev/null | grep -qF "$1 = \"$2\"" && return 0
    check_parts "during set-up" || return 1
    sleep 0.1
  done
  echo "no stream with $1 = \"$2\" appeared on the sound server within 20 s" >&2
  return 1
}

# _sound_part NAME COMMAND...: a part of the sound server, with SOUND_DIR's runtime folder
# and home, logging to SOUND_DIR/NAME.log. It finds no bus: none of the servers needs one.
_sound_part() {
  local name=$1
  shift
  start_part "$name" "$SOUND_DIR/$name.log" env XDG_RUNTIME_DIR="$SOUND_DIR/run" \
    HOME="$SOUND_DIR/home" DBUS_SESSION_BUS_ADDRESS="unix:path=$SOUND_DIR/no-bus-here" "$@"
}

_pulse_server_name() {
  if [ "$SOUND_KIND" = pulseaudio ]; then echo pulseaudio; else echo pipewire-pulse; fi
}

# launch_pulse_server: starts the process that serves the pulse protocol (pulseaudio, or
# pipewire-pulse beside a running pipewire) as a part, with SOUND_DIR's runtime folder and
# home; its process ID in PART_PID. Logs go to SOUND_DIR.
launch_pulse_server() {
  if [ "$SOUND_KIND" = pulseaudio ]; then
    _sound_part pulseaudio pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit=no \
      -L module-null-sink -L module-stream-restore \
      -L "module-native-protocol-unix socket=$SOUND_DIR/run/pa/native auth-anonymous=1"
  else
    _sound_part pipewire-pulse pipewire-pulse
  fi
}

# start_sound_server pulseaudio|pipewire DIR: a headless sound server in DIR (its runtime
# folder, home and logs) with a null sink, exported as PULSE_SERVER. PipeWire's session
# manager is WirePlumber with the configuration beside this file: it only links playback
# streams to the sink and keeps their volumes. Returns once pactl reaches the server and it
# has a default sink.
start_sound_server() {
  export SOUND_KIND=$1 SOUND_DIR=$2
  mkdir -p "$SOUND_DIR/run" "$SOUND_DIR/home"
  chmod 700 "$SOUND_DIR/run"
  export PULSE_COOKIE=$SOUND_DIR/cookie
  case $SOUND_KIND in
    pulseaudio)
      mkdir -p "$SOUND_DIR/run/pa"
      export PULSE_SERVER=unix:$SOUND_DIR/run/pa/native
      ;;
    pipewire)
      # PipeWire's own clients (pw-cat) find the server here.
      export PULSE_SERVER=unix:$SOUND_DIR/run/pulse/native PIPEWIRE_RUNTIME_DIR=$SOUND_DIR/run
      _sound_part pipewire pipewire
      wait_ready pipewire 100 test -S "$SOUND_DIR/run/pipewire-0" || return 1
      _sound_part wireplumber env WIREPLUMBER_CONFIG_DIR="$_players_lib/wireplumber" \
        wireplumber --config-file=wireplumber.conf
      ;;
    *)
      echo "unknown sound server $SOUND_KIND: pulseaudio or pipewire" >&2
      return 2
      ;;
  esac
  launch_pulse_server
  export SOUND_PULSE_PID=$PART_PID
  wait_for_sound_server
}

# stop_sound_server: stops every part of the sound server on purpose, the last started first.
stop_sound_server() {
  local i pid
  for ((i = ${#_part_pids[@]} - 1; i >= 0; i--)); do
    pid=${_part_pids[i]}
    [[ ${_part_logs[i]} == "$SOUND_DIR"/* ]] && alive "$pid" || continue
    stop_on_purpose "$pid"
    gone_within 300 "$pid" || kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}

# no_sound_server DIR: libpulse clients (the plugin among them) find no server at all, not
# even the desktop's.
no_sound_server() {
  export PULSE_SERVER=unix:$1/no-sound-server-here
}

# start_other_stream NAME: a playback stream of no player, named NAME; returns once it is on
# the sound server.
start_other_stream() {
  pacat --playback --raw --client-name="$1" /dev/zero 2>/dev/null &
  _started_pids+=("$!")
  wait_for_stream application.name "$1"
}
