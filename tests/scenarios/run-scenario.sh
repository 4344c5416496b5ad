#!/usr/bin/env bash
# Plays a scenario in the stand-in host on the built plugin library and compares the
# transcript with the expected one beside it (NAME.scn -> NAME.expected, or the EXPECTED
# file given); prints a diff when they differ. Lines "#@ ..." say what the session needs:
#   #@ player fake NAME [OPTIONS]    the tests' own MPRIS player
#   #@ player mpv                    a real mpv with its MPRIS script
#   #@ bus none                      no session bus at all
#   #@ user nobody                   everything runs as that unprivileged user (needs root)
#   #@ prepare PREPARATION           done in the host's working directory ($CWD) before it
#                                    starts, one of:
#        settings LOWER RAISE          duckvolt.cfg holding the two numbers
#        settings-garbage              duckvolt.cfg: control bytes and format directives, then
#                                      64 KiB of random bytes
#        settings-digits COUNT         duckvolt.cfg: one number of COUNT digits
#        settings-folder               a folder named duckvolt.cfg
#        mode MODE settings|folder     chmod MODE on duckvolt.cfg or on the working directory
#        small-disk SIZE               the working directory is a tmpfs of SIZE (e.g. 4k);
#                                      skipped where mounting is not permitted
#        fill-disk                     fills that tmpfs up
#   #@ sound [pulseaudio|pipewire]   a sound server of its own, started before the players
#                                    (--sound pulseaudio|pipewire; PulseAudio if not given);
#                                    with a kind, only that one
#   #@ player fake NAME --stream     ... the fake player playing on it from a child process
#   #@ player mpv --sound            ... mpv playing a tone on it
#   #@ stream NAME                   ... a stream of no player, named NAME
#   #@ player sandboxed APP NAME [OPTIONS]
#                                    a player in a sandbox of the app APP, arranged as flatpak
#                                    arranges one (scripts/lib/sandbox.sh): by default the fake
#                                    player as NAME (its OPTIONS too, e.g. --stream); --no-mpris
#                                    a stream named NAME of a player without a bus name (from
#                                    PID 3 inside, --stream-pid PID for another); --mpv mpv
#                                    (--sound: playing); --flatpak the real flatpak runs the
#                                    fake player (tests/sandbox/make-flatpak-app.sh builds it);
#                                    --instance ID. XDG_RUNTIME_DIR is then a folder of the
#                                    session's own, with flatpak's .flatpak/ in it; shell steps
#                                    find SANDBOX_PID_NAME (the player as the host counts it),
#                                    SANDBOX_INSTANCE_NAME and SANDBOX_CHILD_NAME (bwrapinfo.json's
#                                    child-pid), NAME with _ for each character that cannot
#                                    stand in a variable name, and stop and start the player
#                                    with tests/sandbox/sandbox-instance.sh stop|start NAME
# Without "#@ sound" the session finds no sound server at all, not even the desktop's. With
# one, NAME.KIND.expected, if there is one, stands for NAME.expected.
# A scenario that cannot run here exits 77 (skipped) with the reason; a sound server that is
# missing, or a bus or a part of the sound server that ends or never gets ready (other than
# by a step of the scenario), fails it at once with one line naming the part, its exit status
# and its log. A run that fails keeps those logs.
# With --update the transcript is written as the expected one instead; with --run it is
# only printed, and the host's exit status is the verdict.
#   run-scenario.sh [--update|--run] [--sound pulseaudio|pipewire] BIN SCENARIO [EXPECTED]
set -euo pipefail

update=0
compare=1
sound_kind=
if [ "${1:-}" = "--update" ]; then update=1; shift; fi
if [ "${1:-}" = "--run" ]; then compare=0; shift; fi
if [ "${1:-}" = "--sound" ]; then sound_kind=$2; shift 2; fi
bin=$(realpath "$1")  # the folder with duckvolt-host, the plugin and the player tools
scenario=$(realpath "$2")

directive() { sed -n "s/^#@ $1 *//p" "$scenario"; }

needs_sound=0
only_kind=$(sed -n 's/^#@ sound \(pulseaudio\|pipewire\) *$/\1/p' "$scenario")
if grep -qxE '#@ sound *( (pulseaudio|pipewire) *)?' "$scenario"; then
  needs_sound=1
  sound_kind=${sound_kind:-${only_kind:-pulseaudio}}
  if [ -n "$only_kind" ] && [ "$sound_kind" != "$only_kind" ]; then
    echo "$(basename "$scenario") plays on $only_kind only, not on $sound_kind" >&2
    exit 2
  fi
  case $sound_kind in
    pulseaudio) programs=(pulseaudio pactl pacat) ;;
    pipewire) programs=(pipewire wireplumber pipewire-pulse pactl pacat) ;;
    *) echo "unknown sound server $sound_kind: pulseaudio or pipewire" >&2; exit 2 ;;
  esac
  # A sound server that cannot start here is a failure, never a skip.
  for program in "${programs[@]}"; do
    command -v "$program" >/dev/null ||
      { echo "$program is missing: scripts/install-deps.sh tests installs it" >&2; exit 1; }
  done
elif [ -n "$sound_kind" ]; then
  echo "$(basename "$scenario") has no \"#@ sound\" line: --sound $sound_kind means nothing" >&2
  exit 2
fi
default_expected=${scenario%.scn}.expected
[ -z "$sound_kind" ] || [ ! -e "${scenario%.scn}.$sound_kind.expected" ] ||
  default_expected=${scenario%.scn}.$sound_kind.expected
expected=$(realpath -m "${3:-$default_expected}")
sound_option=()
[ -z "$sound_kind" ] || sound_option=(--sound "$sound_kind")

user=$(directive user)
if [ -n "$user" ] && [ "$(id -un)" != "$user" ]; then
  skip() { echo "skipped: $*"; exit 77; }
  [ "$(id -u)" -eq 0 ] || skip "running as $user needs root"
  command -v setpriv >/dev/null || skip "setpriv is missing"
  as_user=(setpriv --reuid="$user" --regid="$(id -gn "$user")" --clear-groups --reset-env)
  # The sanitizer build's options (suppressions, leak checks) go along with PATH.
  kept_env=(PATH="$PATH")
  for name in ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS; do
    [ -z "${!name:-}" ] || kept_env+=("$name=${!name}")
  done
  "${as_user[@]}" test -x "$bin/duckvolt-host" -a -r "$scenario" ||
    skip "$user cannot reach the build in $bin"
  if [ $update -eq 1 ]; then
    # $user writes the transcript where it may; root puts it in place.
    transcript=$(mktemp)
    chmod 666 "$transcript"
    "${as_user[@]}" env "${kept_env[@]}" bash "$0" --update "${sound_option[@]}" "$bin" \
      "$scenario" "$transcript" >/dev/null
    cp "$transcript" "$expected"
    rm -f "$transcript"
    echo "wrote $expected"
    exit 0
  fi
  mode=()
  [ $compare -eq 0 ] && mode=(--run)
  exec "${as_user[@]}" env "${kept_env[@]}" bash "$0" "${mode[@]}" "${sound_option[@]}" "$bin" \
    "$scenario" "$expected"
fi

export DUCKVOLT_BIN=$bin DUCKVOLT_SCENARIOS=$(dirname "$(realpath "$0")")
source "$(dirname "$0")/../../scripts/lib/players.sh"

work=$(mktemp -d /tmp/duckvolt-scenario.XXXXXX)
export CWD=$work/cwd
# Players and servers that a scenario starts itself leave NAME.pid files in its working
# directory.
# A run that fails keeps the logs of its bus, sound server and players, which its last line
# may name.
cleanup() {
  local status=$? pidfile
  for pidfile in "$CWD"/*.pid; do
    [ -e "$pidfile" ] && stop_process "$(cat "$pidfile")"
  done
  ! declare -F stop_sandboxed_players >/dev/null || stop_sandboxed_players
  stop_all
  mountpoint -q "$CWD" 2>/dev/null && umount "$CWD"
  chmod -R u+rwX "$work" 2>/dev/null
  if [ "$status" -ne 0 ] && [ "$status" -ne 77 ]; then
    find "$work" -depth ! -name '*.log' ! -path "$work" \( ! -type d -o -empty \) -delete
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT

if [ "$(directive bus)" = none ]; then
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus-here"
else
  start_bus "$work/session"
  export BUS_DIR=$work/session BUS_PID
fi
if [ $needs_sound -eq 1 ]; then
  start_sound_server "$sound_kind" "$work/sound"
else
  no_sound_server "$work"
fi
# Sandboxed players: flatpak's files in an XDG_RUNTIME_DIR of the session's own, which the host
# (and so the plugin) sees too.
if [ -n "$(directive 'player sandboxed')" ]; then
  source "$(dirname "$0")/../../scripts/lib/sandbox.sh"
  sandbox_setup "$work/sandbox"
fi
while read -r kind rest; do
  # shellcheck disable=SC2086
  case $kind in
    mpv)
      case $rest in
        "" | --sound) start_mpv "$work/session" $rest ;;
        *) echo "unknown mpv option $rest" >&2; exit 2 ;;
      esac
      ;;
    fake) start_fake_player $rest ;;
    sandboxed)
      if [[ " $rest " == *" --flatpak "* ]]; then
        if reason=$(sandbox_flatpak_unusable); then
          echo "skipped: $reason"
          exit 77
        fi
        read -r app name _ <<<"$rest"
        export FLATPAK_HOME=$work/flatpak-home
        bash "$DUCKVOLT_SCENARIOS/../sandbox/make-flatpak-app.sh" "$FLATPAK_HOME" "$bin" "$app" \
          "${name%%.*}"
      fi
      start_sandboxed_player $rest
      ;;
    *) echo "unknown player kind $kind" >&2; exit 2 ;;
  esac
done < <(directive player)
while read -r name; do
  [ -z "$name" ] || start_other_stream "$name"
done < <(directive stream)

# prepare WORD...: one named preparation, in the working directory.
prepare() {
  local cfg=duckvolt.cfg number='^-?[0-9]+$'
  bad() { echo "$(basename "$scenario"): #@ prepare $*: not a preparation" >&2; exit 2; }
  case "$1" in
    settings)
      [ $# -eq 3 ] && [[ $2 =~ $number ]] && [[ $3 =~ $number ]] || bad "$@"
      printf '%s\n%s\n' "$2" "$3" >"$cfg"
      ;;
    settings-garbage)
      [ $# -eq 1 ] || bad "$@"
      printf 'x\377\000\001%%s%%n' >"$cfg"
      head -c 65536 /dev/urandom >>"$cfg"
      ;;
    settings-digits)
      [ $# -eq 2 ] && [[ $2 =~ ^[0-9]+$ ]] || bad "$@"
      head -c "$2" /dev/zero | tr '\0' '7' >"$cfg"
      ;;
    settings-folder)
      [ $# -eq 1 ] || bad "$@"
      mkdir "$cfg"
      ;;
    mode)
      [ $# -eq 3 ] && [[ $2 =~ ^[0-7]{3,4}$ ]] || bad "$@"
      case $3 in
        settings) chmod "$2" "$cfg" ;;
        folder) chmod "$2" . ;;
        *) bad "$@" ;;
      esac
      ;;
    small-disk)
      [ $# -eq 2 ] && [[ $2 =~ ^[0-9]+[kmg]?$ ]] || bad "$@"
      mount -t tmpfs -o "size=$2" duckvolt-full "$CWD" 2>/dev/null ||
        { echo "skipped: mounting a tmpfs is not permitted here"; exit 77; }
      ;;
    fill-disk)
      # Only a small disk of the scenario's own: never the machine's.
      [ $# -eq 1 ] && mountpoint -q "$CWD" || bad "$@ (without small-disk first)"
      cat /dev/zero >filler 2>/dev/null || true
      ;;
    *) bad "$@" ;;
  esac
}

mkdir "$CWD"
while read -ra preparation; do
  [ ${#preparation[@]} -gt 0 ] || continue
  # A fresh cd each time: small-disk mounts over the working directory.
  (cd "$CWD" && prepare "${preparation[@]}") || exit $?
done < <(directive prepare)

# The host plays in the background while this shell waits for its children: a bus or a part
# of the sound server that ends meanwhile, other than by a step of the scenario, stops the
# scenario at once with the line that names it.
(cd "$CWD" && exec "$bin/duckvolt-host" "$scenario") >"$work/transcript" 2>"$work/errors" &
host=$!
while :; do
  ended=
  status=0
  wait -n -p ended || status=$?
  [ -n "$ended" ] && [ "$ended" != "$host" ] || break
  if part_ended "$ended" "$status" "during the scenario"; then
    stop_process "$host"
    exit 1
  fi
done
# A part may end while the host finishes, before this shell heard of it.
check_parts "during the scenario" || { stop_process "$host"; exit 1; }
# restarted_part_ended PIDFILE NAME LOG: a part that a step started again (so not a child of
# this shell, whose status is not known) has ended other than on purpose.
restarted_part_ended() {
  local pid
  [ -e "$1" ] && pid=$(cat "$1") && ! alive "$pid" && [ ! -e "$(_stopped_mark "$pid")" ] ||
    return 1
  echo "$2 (started again by a step) exited during the scenario; its log: $3" >&2
}
if restarted_part_ended "$CWD/bus.pid" dbus-daemon "${BUS_DIR:-}/dbus-daemon.log" ||
  { [ $needs_sound -eq 1 ] && restarted_part_ended "$CWD/sound-server.pid" \
    "$(_pulse_server_name)" "$SOUND_DIR/$(_pulse_server_name).log"; }; then
  exit 1
fi
if [ $status -ne 0 ]; then
  cat "$work/transcript"
  echo "duckvolt-host failed ($status):"
  cat "$work/errors"
  exit 1
fi

if [ $compare -eq 0 ]; then
  cat "$work/transcript"
  exit 0
fi
if [ $update -eq 1 ]; then
  cat "$work/transcript" >"$expected"
  echo "wrote $expected"
  exit 0
fi
if ! diff -u "$expected" "$work/transcript"; then
  echo "transcript of $(basename "$scenario") differs from $(basename "$expected")"
  exit 1
fi
echo "$(basename "$scenario"): transcript as expected"
