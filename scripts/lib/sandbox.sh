# Sandboxed players, arranged as `flatpak run` arranges a Flatpak app, from Debian's bubblewrap
# and xdg-dbus-proxy (or with the real flatpak, --flatpak):
#   - an instance: a number as flatpak draws them, and $XDG_RUNTIME_DIR/.flatpak/INSTANCE/ with
#     info (the app's .flatpak-info), bwrapinfo.json (bwrap's --info-fd: child-pid is the
#     sandbox's first process, as the host counts), pid (the outer bwrap) and .ref;
#   - xdg-dbus-proxy in a bwrap of its own (the host's file system, no PID namespace, the
#     app's /.flatpak-info at /), listening in $XDG_RUNTIME_DIR/.dbus-proxy/ and filtering:
#     the app may own APP.*, org.mpris.MediaPlayer2.APP.* (as flatpak grants every app) and
#     org.mpris.MediaPlayer2.BASE.* (BASE: NAME up to its first dot; as --own-name would);
#   - the app in a bwrap with its own PID, IPC and network namespaces: /usr from the host,
#     the player's program under /app/bin, its /.flatpak-info, the proxy's socket as its
#     session bus (/run/flatpak/bus) and the sound server's socket as /run/flatpak/pulse/native
#     (PULSE_SERVER), as flatpak binds them. The proxy ends with the sandbox (--sync-fd).
# Source scripts/lib/players.sh first, then this file; then sandbox_setup DIR once;
# start_sandboxed_player APP NAME [OPTIONS]; stop_sandboxed_player NAME;
# restart_sandboxed_player NAME; stop_sandboxed_players (from the caller's EXIT trap, before
# stop_all). An instance started by another shell (a scenario's shell step) is stopped here
# all the same: the state of each is kept in $SANDBOX_DIR/state.
# A stopped instance's directory stays, as flatpak leaves it, until the next start finds its
# sandbox gone and removes it.
# Every wait here has a time limit.

_sandbox_lib=$(dirname "$(realpath "${BASH_SOURCE[0]}")")

# sandbox_setup DIR: DIR/run becomes XDG_RUNTIME_DIR (exported: flatpak, the plugin and every
# other process started from here look for .flatpak/ there), DIR/state keeps the instances.
sandbox_setup() {
  export SANDBOX_DIR=$1
  mkdir -p "$SANDBOX_DIR/run" "$SANDBOX_DIR/state"
  chmod 700 "$SANDBOX_DIR/run"
  export XDG_RUNTIME_DIR=$SANDBOX_DIR/run
}

# sandbox_flatpak_unusable: prints why flatpak cannot run an app here, and succeeds, when it
# cannot: flatpak hands bwrap the runtime and the app as file descriptors (--ro-bind-fd), which
# bwrap cannot bind in some roots (in scripts/fresh-machine.sh's chroot, for one).
sandbox_flatpak_unusable() {
  bwrap --ro-bind / / --ro-bind-fd 3 /mnt -- true 3</usr 2>/dev/null && return 1
  echo "bubblewrap cannot bind a file descriptor here (--ro-bind-fd), which flatpak run needs"
}

# sandbox_key NAME: NAME as a part of a variable name (deaf.instance2 -> deaf_instance2).
sandbox_key() { echo "${1//[^A-Za-z0-9_]/_}"; }

# _sandbox_alive_instance DIR: the instance's sandbox still runs: its first process is alive
# and still in the PID namespace that bwrap reported.
_sandbox_alive_instance() {
  local info=$1/bwrapinfo.json child ns
  child=$(sed -n 's/.*"child-pid": *\([0-9]*\).*/\1/p' "$info" 2>/dev/null)
  ns=$(sed -n 's/.*"pid-namespace": *\([0-9]*\).*/\1/p' "$info" 2>/dev/null)
  [ -n "$child" ] && [ -n "$ns" ] && alive "$child" &&
    [ "$(stat -L -c %i "/proc/$child/ns/pid" 2>/dev/null)" = "$ns" ]
}

# _sandbox_new_instance: removes the directories of instances that have ended, as flatpak
# does before it allocates one, and prints a fresh instance ID: a random 32-bit number.
_sandbox_new_instance() {
  local dir id
  for dir in "$XDG_RUNTIME_DIR"/.flatpak/[0-9]*; do
    [ -d "$dir" ] && [ -e "$dir/bwrapinfo.json" ] || continue
    _sandbox_alive_instance "$dir" || rm -rf "$dir"
  done
  while :; do
    id=$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')
    [ -e "$XDG_RUNTIME_DIR/.flatpak/$id" ] || break
  done
  echo "$id"
}

# _sandbox_flatpak_info APP BASE INSTANCE APP_PATH: the instance's .flatpak-info.
_sandbox_flatpak_info() {
  cat <<EOF
[Application]
name=$1
runtime=runtime/org.debian.Host/x86_64/12

[Instance]
instance-id=$3
instance-path=$SANDBOX_DIR/app-data/$1
app-path=$4
branch=master
arch=x86_64
flatpak-version=$(flatpak --version 2>/dev/null | sed -n 's/^Flatpak //p')
session-bus-proxy=true

[Context]
sockets=pulseaudio;

[Session Bus Policy]
org.mpris.MediaPlayer2.$2.*=own
EOF
}

# _sandbox_host_binds: the host's file system for the proxy's bwrap, one top-level entry at a
# time as flatpak binds it, so that /.flatpak-info can sit at the root.
_sandbox_host_binds() {
  local entry
  for entry in /*; do
    if [ -L "$entry" ]; then
      printf '%s\0' --symlink "$(readlink "$entry")" "$entry"
    elif [ -d "$entry" ]; then
      case $entry in
        /tmp | /var | /run) printf '%s\0' --bind "$entry" "$entry" ;;
        *) printf '%s\0' --ro-bind "$entry" "$entry" ;;
      esac
    fi
  done
}

# sandbox_bus_pid NAME: the process the bus reports for the owner of NAME (0 when none).
sandbox_bus_pid() {
  local reply
  reply=$(dbus-send --session --print-reply=literal --reply-timeout=5000 \
    --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetConnectionUnixProcessID "string:$1" 2>/dev/null) || reply="uint32 0"
  echo "${reply##* }"
}

# _sandbox_parent PID: PID's parent (0 when it has gone): the field after the last ')' of
# /proc/PID/stat.
_sandbox_parent() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || { echo 0; return; }
  stat=${stat##*) }
  set -- $stat
  echo "${2:-0}"
}

# _sandbox_children PID: PID's child processes.
_sandbox_children() { cat "/proc/$1/task/$1/children" 2>/dev/null; }

# _sandbox_player_of CHILD: the sandbox's player, as the host counts: the child of the
# sandbox's first process (bwrap's init, PID 1 inside; the player is PID 2 inside).
_sandbox_player_of() {
  local children
  read -ra children < <(_sandbox_children "$1")
  [ ${#children[@]} -ge 1 ] && echo "${children[0]}"
}

# _sandbox_wait TENTHS CHECK...: until CHECK succeeds, up to TENTHS tenths of a second.
_sandbox_wait() {
  local tenths=$1 i
  shift
  for ((i = 0; i <= tenths; i++)); do
    "$@" && return 0
    [ "$i" -eq "$tenths" ] || sleep 0.1
  done
  return 1
}

_sandbox_has_child_pid() { grep -q '"child-pid"' "$1/bwrapinfo.json" 2>/dev/null; }

# start_sandboxed_player APP NAME [--instance ID] [--no-mpris [--stream-pid PID]] [--mpv]
#                        [--flatpak] [FAKE OPTIONS...]
# One instance of the app APP in its sandbox:
#   by default     the tests' fake player as org.mpris.MediaPlayer2.NAME (FAKE OPTIONS go to it,
#                  e.g. --ignore-volume --stream)
#   --no-mpris     a player process that owns no bus name and plays a stream named NAME from a
#                  child process: PID 3 inside, as the fake player's first stream, or PID
#                  (--stream-pid, 3 or more: the sandbox hands out PIDs in order)
#   --mpv          mpv with its MPRIS script (NAME: mpv), idle, or playing a tone with --sound
#   --flatpak      the real flatpak runs the fake player (tests/sandbox/make-flatpak-app.sh must
#                  have installed APP in FLATPAK_HOME)
#   --instance ID  this instance ID rather than a random one (not with --flatpak)
# Exports SANDBOX_PID_KEY (the player's process as the host counts), SANDBOX_INSTANCE_KEY and
# SANDBOX_CHILD_KEY (bwrapinfo.json's child-pid), KEY being NAME as sandbox_key gives it.
# Returns once the player owns its name and its stream plays.
start_sandboxed_player() {
  local app=$1 name=$2
  shift 2
  local all_args=("$app" "$name" "$@")
  local instance= mpris=1 kind=fake options=() stream=0 stream_pid=3
  while [ $# -gt 0 ]; do
    case $1 in
      --instance) instance=$2; shift 2 ;;
      --stream-pid) stream_pid=$2; shift 2 ;;
      --no-mpris) mpris=0; stream=1; shift ;;
      --mpv) kind=mpv; shift ;;
      --flatpak) kind=flatpak; shift ;;
      --stream | --sound) stream=1; options+=("$1"); shift ;;
      *) options+=("$1"); shift ;;
    esac
  done
  local key base=${name%%.*}
  key=$(sandbox_key "$name")
  SB_PLAYER=0 SB_CHILD=0 SB_BWRAP=0 SB_PROXY=0 SB_INSTANCE= SB_LOG=
  if [ "$kind" = flatpak ]; then
    _sandbox_start_flatpak || return 1
  else
    _sandbox_start_bwrap || return 1
  fi
  export "SANDBOX_PID_$key=$SB_PLAYER" "SANDBOX_INSTANCE_$key=$SB_INSTANCE" \
    "SANDBOX_CHILD_$key=$SB_CHILD"

  local bus_name=org.mpris.MediaPlayer2.$name
  if [ $mpris -eq 1 ] &&
    ! "$DUCKVOLT_BIN/mpris_probe" wait "$bus_name" 10000 >/dev/null; then
    echo "sandboxed $name ($app) did not own $bus_name within 10 s; its log: $SB_LOG" >&2
    return 1
  fi
  if [ "$kind" = flatpak ] && [ $mpris -eq 1 ]; then
    # flatpak starts the proxy's bwrap apart (its parent is init): found through the bus.
    SB_PROXY=$(_sandbox_parent "$(sandbox_bus_pid "$bus_name")")
    _sandbox_save
  fi
  if [ $stream -eq 1 ] && [ -S "${PULSE_SERVER#unix:}" ]; then
    wait_for_stream application.name "$name" || { echo "its log: $SB_LOG" >&2; return 1; }
  fi
}

# _sandbox_save: the instance's state, for stop_sandboxed_player in this shell or another. Saved
# as soon as each process is known, so that a start that fails half-way is stopped all the same.
_sandbox_save() {
  {
    echo "all_args=($(printf '%q ' "${all_args[@]}"))"
    echo "sb_player=$SB_PLAYER sb_child=$SB_CHILD sb_bwrap=$SB_BWRAP sb_proxy=$SB_PROXY"
    echo "sb_instance=$SB_INSTANCE sb_log=$SB_LOG"
  } >"$SANDBOX_DIR/state/$key"
}

# Uses start_sandboxed_player's locals and sets its SB_ variables.
_sandbox_start_bwrap() {
  local uid run dir socket proxy_log command=()
  uid=$(id -u)
  run=$XDG_RUNTIME_DIR
  SB_INSTANCE=${instance:-$(_sandbox_new_instance)}
  dir=$run/.flatpak/$SB_INSTANCE
  if [ -e "$dir" ]; then
    echo "instance $SB_INSTANCE is taken" >&2
    return 1
  fi
  mkdir -p "$dir" "$run/.dbus-proxy" "$SANDBOX_DIR/app-data/$app"
  : >"$dir/.ref"
  _sandbox_flatpak_info "$app" "$base" "$SB_INSTANCE" /app >"$dir/info"
  printf 'enable-shm=no\n' >"$SANDBOX_DIR/pulse-client.conf"
  socket=$(mktemp -u "$run/.dbus-proxy/session-bus-proxy-XXXXXX")
  SB_LOG=$SANDBOX_DIR/state/$key.$SB_INSTANCE.log
  proxy_log=$SANDBOX_DIR/state/$key.$SB_INSTANCE.proxy.log

  case $kind in
    fake) command=(/app/bin/fake_mpris_player "$name" "${options[@]}") ;;
    mpv)
      local play=(--idle=yes --ao=null)
      [ $stream -eq 0 ] || play=(--ao=pulse av://lavfi:sine=frequency=440)
      command=(mpv --no-config "${play[@]}" --no-video --no-terminal --load-scripts=no
        --script=/usr/lib/mpv-mpris/mpris.so)
      ;;
  esac
  if [ $mpris -eq 0 ]; then
    # The player's process is PID 2; short-lived children take the PIDs before the stream's.
    command=(/bin/sh -c 'i=3; while [ $i -lt "$2" ]; do /bin/true; i=$((i + 1)); done
      trap "kill \$stream; exit 0" TERM
      while :; do pacat --playback --raw --client-name="$1" /dev/zero & stream=$!; wait $stream
      sleep 0.1; done' sh "$name" "$stream_pid")
  fi

  # The fake player talks sd-bus, which Debian 12's proxy cannot take without the relay
  # (tests/sandbox/bus_auth_relay.cpp).
  local proxy=(xdg-dbus-proxy)
  [ "$kind" != fake ] || [ $mpris -eq 0 ] ||
    proxy=(env "SANDBOX_RELAY=$DUCKVOLT_BIN/bus_auth_relay"
      "$_sandbox_lib/../../tests/sandbox/dbus-proxy-with-relay.sh")
  local host_binds=()
  mapfile -d '' -t host_binds < <(_sandbox_host_binds)

  # As flatpak: the proxy writes "x" to its --fd once it listens and ends when nothing reads
  # that pipe any more; the app's bwrap holds it (--sync-fd) for as long as the sandbox runs.
  local fifo=$SANDBOX_DIR/state/$key.$SB_INSTANCE.sync hold ready= i
  mkfifo "$fifo"
  exec {hold}<>"$fifo"
  bwrap "${host_binds[@]}" --bind "$run/.dbus-proxy" "$run/.dbus-proxy" \
    --ro-bind "$dir/info" /.flatpak-info -- \
    "${proxy[@]}" --fd=9 "$DBUS_SESSION_BUS_ADDRESS" "$socket" --filter \
    "--own=$app.*" "--own=org.mpris.MediaPlayer2.$app.*" "--own=org.mpris.MediaPlayer2.$base.*" \
    '--call=org.freedesktop.portal.*=*' \
    '--broadcast=org.freedesktop.portal.*=@/org/freedesktop/portal/*' \
    9>"$fifo" {hold}>&- </dev/null >>"$proxy_log" 2>&1 &
  SB_PROXY=$!
  _sandbox_save
  for ((i = 0; i < 100; i++)); do
    read -r -N 1 -t 0.1 -u "$hold" ready && break
    alive "$SB_PROXY" || break
  done
  if [ "$ready" != x ]; then
    exec {hold}>&-
    rm -f "$fifo"
    echo "xdg-dbus-proxy for $name ($app) did not listen within 10 s; its log: $proxy_log" >&2
    return 1
  fi

  local pulse=() pulse_socket=${PULSE_SERVER#unix:}
  [ ! -S "$pulse_socket" ] ||
    pulse=(--ro-bind "$pulse_socket" /run/flatpak/pulse/native
      --setenv PULSE_SERVER unix:/run/flatpak/pulse/native
      --ro-bind "$SANDBOX_DIR/pulse-client.conf" /run/flatpak/pulse/config
      --setenv PULSE_CLIENTCONFIG /run/flatpak/pulse/config)
  bwrap --ro-bind /usr /usr --symlink usr/bin /bin --symlink usr/sbin /sbin \
    --symlink usr/lib /lib --symlink usr/lib64 /lib64 --ro-bind /etc /etc \
    --ro-bind "$DUCKVOLT_BIN" /app/bin \
    --proc /proc --dev /dev --tmpfs /tmp --dir /var/tmp \
    --unshare-pid --unshare-ipc --unshare-net \
    --perms 0700 --dir "/run/user/$uid" --setenv XDG_RUNTIME_DIR "/run/user/$uid" \
    --ro-bind "$dir" "/run/flatpak/.flatpak/$SB_INSTANCE" \
    --lock-file "/run/flatpak/.flatpak/$SB_INSTANCE/.ref" \
    --ro-bind "$dir/info" /.flatpak-info \
    --setenv container flatpak --setenv FLATPAK_ID "$app" --setenv PATH /app/bin:/usr/bin \
    "${pulse[@]}" \
    --ro-bind "$socket" /run/flatpak/bus \
    --setenv DBUS_SESSION_BUS_ADDRESS unix:path=/run/flatpak/bus \
    --sync-fd 9 --info-fd 8 -- "${command[@]}" \
    9<"$fifo" 8>"$dir/bwrapinfo.json" {hold}>&- </dev/null >>"$SB_LOG" 2>&1 &
  SB_BWRAP=$!
  exec {hold}>&-
  echo "$SB_BWRAP" >"$dir/pid"
  _sandbox_save
  # The pipe goes only once the sandbox holds it: bwrap opens it in the background.
  local found=0
  _sandbox_find_player "$dir" || found=$?
  rm -f "$fifo"
  return $found
}

# _sandbox_find_player DIR: SB_CHILD from DIR/bwrapinfo.json and SB_PLAYER, its child, once
# both are there; fails at once when the sandbox ends meanwhile.
_sandbox_find_player() {
  local i
  for ((i = 0; i < 100; i++)); do
    [ "$SB_CHILD" != 0 ] ||
      SB_CHILD=$(sed -n 's/.*"child-pid": *\([0-9]*\).*/\1/p' "$1/bwrapinfo.json" 2>/dev/null)
    SB_CHILD=${SB_CHILD:-0}
    [ "$SB_CHILD" = 0 ] || SB_PLAYER=$(_sandbox_player_of "$SB_CHILD") || SB_PLAYER=0
    [ "$SB_PLAYER" = 0 ] || break
    alive "$SB_BWRAP" || break
    sleep 0.1
  done
  _sandbox_save
  [ "$SB_PLAYER" = 0 ] || return 0
  echo "the sandbox of $name ($app) did not start its player within 10 s; its log: $SB_LOG" >&2
  return 1
}

# Uses start_sandboxed_player's locals and sets its SB_ variables: `flatpak run` in
# FLATPAK_HOME.
_sandbox_start_flatpak() {
  : "${FLATPAK_HOME:?--flatpak needs FLATPAK_HOME: see tests/sandbox/make-flatpak-app.sh}"
  [ -z "$instance" ] || { echo "--instance: flatpak chooses its own" >&2; return 1; }
  SB_LOG=$SANDBOX_DIR/state/$key.flatpak.$RANDOM.log
  # flatpak run asks the bus for flatpak-session-helper: the bus starts it with this HOME, so
  # that its files stay in the test's own.
  dbus-send --session --print-reply --reply-timeout=5000 --dest=org.freedesktop.DBus \
    /org/freedesktop/DBus org.freedesktop.DBus.UpdateActivationEnvironment \
    "dict:string:string:HOME,$FLATPAK_HOME" >/dev/null
  HOME=$FLATPAK_HOME SANDBOX_RELAY=$DUCKVOLT_BIN/bus_auth_relay \
    FLATPAK_DBUSPROXY="$_sandbox_lib/../../tests/sandbox/dbus-proxy-with-relay.sh" \
    flatpak run --no-a11y-bus --no-documents-portal "$app" "$name" "${options[@]}" \
    </dev/null >>"$SB_LOG" 2>&1 &
  SB_BWRAP=$!
  _sandbox_save
  # flatpak draws the instance, writes its own process ID into its pid file and then becomes
  # the outer bwrap.
  local i candidate
  for ((i = 0; i < 300; i++)); do
    for candidate in "$XDG_RUNTIME_DIR"/.flatpak/[0-9]*; do
      [ "$(cat "$candidate/pid" 2>/dev/null)" != "$SB_BWRAP" ] || SB_INSTANCE=${candidate##*/}
    done
    [ -z "$SB_INSTANCE" ] && alive "$SB_BWRAP" || break
    sleep 0.1
  done
  if [ -z "$SB_INSTANCE" ]; then
    if alive "$SB_BWRAP"; then
      echo "flatpak run $app made no instance within 30 s; its log: $SB_LOG" >&2
    else
      echo "flatpak run $app ended without an instance; the end of its log ($SB_LOG):" >&2
      tail -n 5 "$SB_LOG" >&2
    fi
    return 1
  fi
  _sandbox_find_player "$XDG_RUNTIME_DIR/.flatpak/$SB_INSTANCE"
}

# _sandbox_load NAME: the state of NAME's instance (sb_ variables), as its start saved it.
_sandbox_load() {
  local state
  state=$SANDBOX_DIR/state/$(sandbox_key "$1")
  [ -e "$state" ] || { echo "no sandboxed player $1 was started" >&2; return 1; }
  # shellcheck disable=SC1090
  source "$state"
}

# stop_sandboxed_player NAME: ends the instance as its player ending would: SIGTERM to the
# player, then its sandbox ends (once its last process has), and the proxy with it. A sandbox
# still there after 10 s is killed whole (SIGKILL to its first process ends its PID namespace),
# then the outer bwrap and the proxy likewise.
stop_sandboxed_player() {
  local all_args sb_player sb_child sb_bwrap sb_proxy sb_instance sb_log pid
  _sandbox_load "$1" || return 1
  [ "$sb_player" = 0 ] || stop_process "$sb_player"
  if [ "$sb_child" != 0 ] && ! gone_within 100 "$sb_child"; then
    kill -KILL "$sb_child" 2>/dev/null || true
    gone_within 100 "$sb_child" || echo "the sandbox of $1 ($sb_child) did not end" >&2
  fi
  for pid in "$sb_bwrap" "$sb_proxy"; do
    [ "$pid" != 0 ] || continue
    if ! gone_within 100 "$pid"; then
      stop_process "$pid"
      gone_within 100 "$pid" || kill -KILL "$pid" 2>/dev/null || true
    fi
    # Reaped where it is this shell's child.
    wait "$pid" 2>/dev/null || true
  done
  for pid in "$sb_child" "$sb_bwrap" "$sb_proxy"; do
    [ "$pid" = 0 ] || ! alive "$pid" || return 1
  done
}

# restart_sandboxed_player NAME: stops NAME's instance if it still runs, and starts the app
# again as it was first started: a new instance, as flatpak would make (the same one with
# --instance).
restart_sandboxed_player() {
  local all_args sb_player sb_child sb_bwrap sb_proxy sb_instance sb_log
  _sandbox_load "$1" || return 1
  stop_sandboxed_player "$1" || return 1
  # flatpak holds an instance for running until the last process that shares its lock has
  # left /proc (init reaps the sandbox's orphans a moment after they end); until then its
  # next start would keep the directory.
  [[ " ${all_args[*]} " != *" --flatpak "* ]] ||
    _sandbox_wait 300 _sandbox_flatpak_forgot "$sb_instance" || true
  start_sandboxed_player "${all_args[@]}"
}

_sandbox_flatpak_forgot() {
  ! HOME=$FLATPAK_HOME flatpak ps --columns=instance 2>/dev/null | grep -qx "$1"
}

# stop_sandboxed_players: every instance, the last started first.
stop_sandboxed_players() {
  local state name
  [ -n "${SANDBOX_DIR:-}" ] && [ -d "$SANDBOX_DIR/state" ] || return 0
  for state in $(ls -t "$SANDBOX_DIR/state"); do
    [[ $state != *.* ]] || continue
    name=$(
      source "$SANDBOX_DIR/state/$state"
      echo "${all_args[1]}"
    )
    stop_sandboxed_player "$name" || true
  done
}
