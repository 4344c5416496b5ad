# A private D-Bus session bus and media players on it, for the demo and the tests, and a
# private sound server (PulseAudio or PipeWire) for the players' streams.
# Source this file, then: start_bus DIR; [start_sound_server KIND DIR | no_sound_server DIR];
# start_mpv DIR [--sound]; start_fake_player NAME [OPTIONS]; start_other_stream NAME;
# stop_all stops everything started (call it from the caller's EXIT trap).
# Needs $DUCKVOLT_BIN: the folder holding mpris_probe and fake_mpris_player.
# Every wait here has a time limit.

_started_pids=()

# stop_process PID: SIGTERM, and SIGCONT only if the process is frozen (so that it takes the
# SIGTERM). A process already on its way out must get no SIGCONT: a sanitizer's leak check at
# exit stops it with ptrace, a SIGCONT cancels that stop, and the check then waits for ever.
stop_process() {
  kill "$1" 2>/dev/null || return 0
  if [ "$(sed -n 's/^State:\s*\(\S\).*/\1/p' "/proc/$1/status" 2>/dev/null)" = T ]; then
    kill -CONT "$1" 2>/dev/null || true
  fi
}

# alive PID: the process runs (a zombie has gone as far as anybody else can tell).
alive() {
  [ -e "/proc/$1" ] && [ "$(sed -n 's/^State:\s*\(\S\).*/\1/p' "/proc/$1/status" 2>/dev/null)" != Z ]
}

# gone_within TENTHS PID: whether PID has ended within TENTHS tenths of a second.
gone_within() {
  local i
  for ((i = 0; i < $1; i++)); do
    alive "$2" || return 0
    sleep 0.1
  done
  ! alive "$2"
}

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

# start_bus DIR: a session bus of our own at DIR/bus, exported as DBUS_SESSION_BUS_ADDRESS.
start_bus() {
  local dir=$1
  mkdir -p "$dir"
  rm -f "$dir/bus"
  dbus-daemon --session --address="unix:path=$dir/bus" --nofork --nopidfile \
    2>>"$dir/dbus-daemon.log" &
  BUS_PID=$!
  _started_pids+=("$BUS_PID")
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/bus"
  wait_for_socket "$dir/bus"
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
# tests/scenarios/sound-server.sh freeze, kill and start it again.

# wait_for_socket PATH: up to 10 s until PATH is a socket.
wait_for_socket() {
  local i
  for i in $(seq 1000); do
    [ -S "$1" ] && return 0
    sleep 0.01
  done
  echo "$1 did not appear within 10 s" >&2
  return 1
}

# sound_server_answers: pactl reaches the server and it has a sink.
sound_server_answers() {
  timeout 5 pactl info >/dev/null 2>&1 &&
    [ -n "$(timeout 5 pactl list short sinks 2>/dev/null)" ]
}

# wait_for_sound_server: up to 20 s until it answers.
wait_for_sound_server() {
  local i
  for i in $(seq 200); do
    sound_server_answers && return 0
    sleep 0.1
  done
  echo "the $SOUND_KIND sound server did not answer within 20 s" >&2
  return 1
}

# wait_for_stream PROPERTY VALUE: up to 20 s until a playback stream has PROPERTY = "VALUE".
wait_for_stream() {
  local i
  for i in $(seq 200); do
    timeout 5 pactl list sink-inputs 2>/dev/null | grep -qF "$1 = \"$2\"" && return 0
    sleep 0.1
  done
  echo "no stream with $1 = \"$2\" appeared on the sound server within 20 s" >&2
  return 1
}

# launch_pulse_server: starts the process that serves the pulse protocol (pulseaudio, or
# pipewire-pulse beside a running pipewire) in the background, with SOUND_DIR's runtime folder,
# home and (PipeWire) bus; its process ID in $!. Logs go to SOUND_DIR.
launch_pulse_server() {
  local env=(XDG_RUNTIME_DIR="$SOUND_DIR/run" HOME="$SOUND_DIR/home")
  if [ "$SOUND_KIND" = pulseaudio ]; then
    env "${env[@]}" pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit=no \
      -L module-null-sink -L module-stream-restore \
      -L "module-native-protocol-unix socket=$SOUND_DIR/run/pa/native auth-anonymous=1" \
      </dev/null >>"$SOUND_DIR/pulseaudio.log" 2>&1 &
  else
    env "${env[@]}" DBUS_SESSION_BUS_ADDRESS="unix:path=$SOUND_DIR/bus" pipewire-pulse \
      </dev/null >>"$SOUND_DIR/pipewire-pulse.log" 2>&1 &
  fi
}

# start_sound_server pulseaudio|pipewire DIR: a headless sound server in DIR (its runtime
# folder, home and logs) with a null sink, exported as PULSE_SERVER; PipeWire gets a bus of
# its own, apart from the players'. Returns once pactl reaches it and it has a sink.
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
      export PULSE_SERVER=unix:$SOUND_DIR/run/pulse/native
      dbus-daemon --session --address="unix:path=$SOUND_DIR/bus" --nofork --nopidfile \
        2>>"$SOUND_DIR/dbus-daemon.log" &
      _started_pids+=("$!")
      wait_for_socket "$SOUND_DIR/bus" || return 1
      local env=(XDG_RUNTIME_DIR="$SOUND_DIR/run" HOME="$SOUND_DIR/home"
        DBUS_SESSION_BUS_ADDRESS="unix:path=$SOUND_DIR/bus")
      env "${env[@]}" pipewire </dev/null >>"$SOUND_DIR/pipewire.log" 2>&1 &
      _started_pids+=("$!")
      wait_for_socket "$SOUND_DIR/run/pipewire-0" || return 1
      env "${env[@]}" wireplumber </dev/null >>"$SOUND_DIR/wireplumber.log" 2>&1 &
      _started_pids+=("$!")
      ;;
    *)
      echo "unknown sound server $SOUND_KIND: pulseaudio or pipewire" >&2
      return 2
      ;;
  esac
  launch_pulse_server
  export SOUND_PULSE_PID=$!
  _started_pids+=("$SOUND_PULSE_PID")
  wait_for_sound_server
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
