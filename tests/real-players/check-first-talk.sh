#!/usr/bin/env bash
# Real players, heard where a person hears them: at the monitor of the sound server's sink. For
# each sound server (a private PulseAudio, a private PipeWire) and each real player (mpv with its
# MPRIS script, VLC, Rhythmbox) the stand-in host plays a talk session with 20 % and 80 %, and
# level_meter measures a steady tone the player plays: before anybody talks, during the first
# talk, after it, during the second talk. Two ways in:
#   playing        the player plays before the plugin starts, as when the client starts
#   starts-talking the player is idle on the bus and starts playing while somebody talks
# Each level is expected from the tone's level at full volume and the stream volume the plugin
# sets (cubic: 20 % is -41.9 dB, 80 % -5.8 dB), within a few dB; each must hold for seconds, so
# a player that overrides the plugin a moment later fails too. When the player played first,
# every phase is judged and the first talk must be as low as the second. When it starts while
# somebody talks, the plugin learns of its stream only at the next talk report: until then the
# level is the player's own doing and only shown; after that report it is judged again. Prints
# a table of every level and exits 1 when any run misses.
#   check-first-talk.sh [--servers "pulseaudio pipewire"] [--players "mpv vlc rhythmbox"]
#                       [--cases "playing starts-talking"] BIN
# BIN holds duckvolt-host, the plugin library, mpris_probe and level_meter. VLC refuses to run
# as root: as root it runs as nobody, on a bus that lets nobody in.
set -euo pipefail

servers="pulseaudio pipewire"
players="mpv vlc rhythmbox"
cases="playing starts-talking"
while [ $# -gt 1 ]; do
  case $1 in
    --servers) servers=$2 ;;
    --players) players=$2 ;;
    --cases) cases=$2 ;;
    *) break ;;
  esac
  shift 2
done
[ $# -eq 1 ] || {
  echo "usage: check-first-talk.sh [--servers S] [--players P] [--cases C] BIN" >&2
  exit 2
}
bin=$(realpath "$1")
export DUCKVOLT_BIN=$bin
source "$(dirname "$(realpath "$0")")/../../scripts/lib/players.sh"

# The tone: a sine of amplitude 0.5, -9.0 dBFS, long enough for any one session.
tone_amplitude=0.5
# Seconds of sound: how long a level may take to arrive, and how long it must then stay. The
# plugin's level and a player's answer to it land within milliseconds; the rest is slack.
within_seconds=6
hold_seconds=3

missing=()
need() { command -v "$1" >/dev/null || missing+=("$1 ($2)"); }
need_file() { [ -e "$1" ] || missing+=("$1 ($2)"); }
need dbus-daemon dbus-daemon
need dbus-send dbus-bin
need pactl pulseaudio-utils
for server in $servers; do
  case $server in
    pulseaudio) need pulseaudio pulseaudio ;;
    pipewire)
      need pipewire pipewire
      need pipewire-pulse pipewire-pulse
      need wireplumber wireplumber
      ;;
    *) echo "unknown sound server $server" >&2; exit 2 ;;
  esac
done
vlc_plugins=/usr/lib/x86_64-linux-gnu/vlc/plugins
gst_plugins=/usr/lib/x86_64-linux-gnu/gstreamer-1.0
for player in $players; do
  case $player in
    mpv)
      need mpv mpv
      need_file /usr/lib/mpv-mpris/mpris.so mpv-mpris
      ;;
    vlc)
      need vlc vlc-bin
      need_file "$vlc_plugins/control/libdbus_plugin.so" vlc-plugin-base
      need_file "$vlc_plugins/audio_output/libpulse_plugin.so" vlc-plugin-base
      [ "$(id -u)" -ne 0 ] || need setpriv util-linux
      ;;
    rhythmbox)
      need rhythmbox rhythmbox
      need_file /usr/lib/x86_64-linux-gnu/rhythmbox/plugins/mpris rhythmbox-plugins
      need_file "$gst_plugins/libgstpulseaudio.so" gstreamer1.0-pulseaudio
      need_file "$gst_plugins/libgstwavparse.so" gstreamer1.0-plugins-good
      need Xvfb xvfb
      ;;
    *) echo "unknown player $player" >&2; exit 2 ;;
  esac
done
for c in $cases; do
  [[ $c == playing || $c == starts-talking ]] || { echo "unknown case $c" >&2; exit 2; }
done
if [ ${#missing[@]} -gt 0 ]; then
  printf 'missing: %s\n' "${missing[@]}" >&2
  exit 1
fi

work=$(mktemp -d /tmp/duckvolt-real-players.XXXXXX)
# A failed run keeps its logs.
keep=0
trap '[ $keep -eq 1 ] || rm -rf "$work"' EXIT
# VLC, as nobody, reads the tone and reaches the sockets below.
chmod 755 "$work"
"$bin/level_meter" tone "$work/tone.wav" 300 "$tone_amplitude" 440
chmod 644 "$work/tone.wav"
nominal=$(awk -v a="$tone_amplitude" 'BEGIN { printf "%.1f", 20 * log(a / sqrt(2)) / log(10) }')

# dB of a stream volume (a fraction of full), cubic as both servers map it.
stream_db() { awk -v v="$1" 'BEGIN { printf "%.2f", 60 * log(v) / log(10) }'; }
talk_db=$(stream_db 0.2)
after_db=$(stream_db 0.8)
plus() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", a + b }'; }

# A session bus as start_bus makes it, which lets in processes of any user.
start_shared_bus() {
  local dir=$1
  mkdir -p "$dir"
  chmod 755 "$dir"
  cat >"$dir/bus.conf" <<'EOF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <include>/usr/share/dbus-1/session.conf</include>
  <policy context="default"><allow user="*"/></policy>
</busconfig>
EOF
  start_part dbus-daemon "$dir/dbus-daemon.log" dbus-daemon --config-file="$dir/bus.conf" \
    --address="unix:path=$dir/bus" --nofork --nopidfile
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/bus"
  wait_ready dbus-daemon 100 test -S "$dir/bus"
}

# start_player NAME DIR: the player idle on the bus, playing nothing; its process in
# PLAYER_PID, its MPRIS name in PLAYER_BUS_NAME.
start_player() {
  local name=$1 dir=$2
  mkdir -p "$dir/$name-home"
  case $name in
    mpv)
      PLAYER_BUS_NAME=org.mpris.MediaPlayer2.mpv
      HOME="$dir/$name-home" mpv --idle=yes --ao=pulse --no-video --no-terminal \
        --load-scripts=no --script=/usr/lib/mpv-mpris/mpris.so >"$dir/$name.log" 2>&1 &
      ;;
    vlc)
      PLAYER_BUS_NAME=org.mpris.MediaPlayer2.vlc
      local as_user=()
      if [ "$(id -u)" -eq 0 ]; then
        as_user=(setpriv --reuid=nobody --regid="$(id -gn nobody)" --clear-groups)
        chown nobody "$dir/$name-home"
        # The sound server's socket, in folders that only root may enter, is opened to nobody
        # too (a connection needs write permission on the socket).
        local socket=${PULSE_SERVER#unix:}
        chmod 755 "$SOUND_DIR" "$SOUND_DIR/run" "$(dirname "$socket")"
        chmod 777 "$socket"
      fi
      "${as_user[@]}" env HOME="$dir/$name-home" vlc --intf dummy --control dbus --aout pulse \
        --no-video >"$dir/$name.log" 2>&1 &
      ;;
    rhythmbox)
      PLAYER_BUS_NAME=org.mpris.MediaPlayer2.rhythmbox
      start_part Xvfb "$dir/xvfb.log" Xvfb -displayfd 3 -nolisten tcp 3>"$dir/display"
      wait_ready Xvfb 100 test -s "$dir/display" || return 1
      DISPLAY=:$(cat "$dir/display") HOME="$dir/$name-home" XDG_CONFIG_HOME="$dir/$name-home" \
        XDG_DATA_HOME="$dir/$name-home" XDG_CACHE_HOME="$dir/$name-home" \
        rhythmbox >"$dir/$name.log" 2>&1 &
      ;;
  esac
  PLAYER_PID=$!
  _started_pids+=("$PLAYER_PID")
  "$bin/mpris_probe" wait "$PLAYER_BUS_NAME" 20000 ||
    { echo "$name did not come on the bus; its log: $dir/$name.log" >&2; return 1; }
}

# write_helpers DIR: the scripts that the scenario's shell steps run in DIR.
#   ./play          the player opens the tone (MPRIS OpenUri); returns once its stream is there
#   ./measure PHASE hold|watch ...
#                   level_meter with those arguments; PHASE.result: its last line; PHASE.log:
#                   its windows; PHASE.state: the stream volumes and the MPRIS Volume just after
write_helpers() {
  local dir=$1
  cat >"$dir/play" <<EOF
#!/bin/sh
dbus-send --session --print-reply=literal --reply-timeout=10000 --dest=$PLAYER_BUS_NAME \\
  /org/mpris/MediaPlayer2 org.mpris.MediaPlayer2.Player.OpenUri string:file://$work/tone.wav \\
  >/dev/null || exit 1
for i in \$(seq 200); do
  timeout 5 pactl list sink-inputs | grep -qF 'application.process.id = "$PLAYER_PID"' && exit 0
  sleep 0.1
done
echo "no stream of the player within 20 s" >&2
exit 1
EOF
  cat >"$dir/measure" <<EOF
#!/bin/sh
phase=\$1
shift
$(printf '%q' "$bin/level_meter") "\$@" >"\$phase.result" 2>"\$phase.log"
{
  timeout 5 pactl list sink-inputs | sed -n 's/^\\s*Volume: *//p'
  $(printf '%q' "$bin/mpris_probe") volume
} >"\$phase.state" 2>&1
exit 0
EOF
  chmod +x "$dir/play" "$dir/measure"
}

# hold LEVEL TOLERANCE [SECONDS]: level_meter's arguments for a level within TOLERANCE dB of
# LEVEL that then holds.
hold() { echo "hold $(plus "$1" "-$2") $(plus "$1" "$2") $within_seconds ${3:-$hold_seconds}"; }

# run_one SERVER PLAYER CASE: one session; writes DIR/row (the table's row) and fails when a
# level misses.
run_one() {
  local server=$1 player=$2 case=$3
  local dir=$work/$server-$player-$case
  mkdir -p "$dir/cwd"
  trap stop_all EXIT
  # Called where a failure does not end the shell (set -e is off): every step says so itself.
  start_shared_bus "$dir/session" || return 1
  start_sound_server "$server" "$dir/sound" || return 1
  start_player "$player" "$dir" || return 1
  write_helpers "$dir/cwd"
  local reference phases
  if [ "$case" = playing ]; then
    (cd "$dir/cwd" && ./play) || return 1
    # The tone heard at full volume: the reference for the levels expected. Steady, not held:
    # a stream's first moments may stall, and a gap in the reference would shift every band.
    "$bin/level_meter" steady "$(plus "$nominal" -3)" "$(plus "$nominal" 3)" 20 2 \
      >"$dir/cwd/tone.result" 2>"$dir/cwd/tone.log" ||
      { echo "the tone was not heard at $nominal dB: $(cat "$dir/cwd/tone.result")" >&2; return 1; }
    reference=$(cut -d' ' -f2 "$dir/cwd/tone.result")
    phases="before first-talk after second-talk"
  else
    reference=$nominal
    phases="first-talk after second-talk"
  fi
  local talk after
  talk=$(hold "$(plus "$reference" "$talk_db")" 4)
  after=$(hold "$(plus "$reference" "$after_db")" 3)
  {
    echo "# $player on $server, $case; tone at $reference dB"
    echo 'server 1 name Alpha host alpha.example.org port 9987 me 7'
    # shellcheck disable=SC2028 # the host reads the \n escapes itself
    echo 'file duckvolt.cfg "20\n80\n"'
    echo init
    if [ "$case" = playing ]; then
      echo "shell \"./measure before $(hold "$reference" 3 2)\""
      echo 'talk 1 20 start'
      echo "shell \"./measure first-talk $talk\""
    else
      echo 'talk 1 20 start'
      echo 'shell ./play'
      echo 'shell "./measure first-talk watch 2"'
    fi
    echo 'talk 1 20 stop'
    echo "shell \"./measure after $after\""
    echo 'talk 1 20 start'
    echo "shell \"./measure second-talk $talk\""
    echo 'talk 1 20 stop'
  } >"$dir/session.scn"
  local status=0
  (cd "$dir/cwd" && exec timeout 180 "$bin/duckvolt-host" "$dir/session.scn") \
    >"$dir/transcript" 2>&1 || status=$?
  check_parts "during the session" || return 1
  if [ $status -ne 0 ]; then
    echo "duckvolt-host failed ($status); its transcript: $dir/transcript" >&2
    return 1
  fi
  alive "$PLAYER_PID" || { echo "$player ended; its log: $dir/$player.log" >&2; return 1; }

  # The row: each phase's level, "*" after one that missed its band. A player that starts
  # while somebody talks plays at whatever it makes of the Volume it was sent while idle, until
  # the next talk report shows the plugin its stream: that level is shown in parentheses, not
  # judged.
  local row="$server|$player|$case|" misses=() phase verdict level
  [ "$case" = playing ] || row+="(silent)|"
  for phase in $phases; do
    read -r verdict level <"$dir/cwd/$phase.result" || verdict=none
    if [ "$case" = starts-talking ] && [ "$phase" = first-talk ]; then
      row+="($level)|"
    elif [ "$verdict" = held ]; then
      row+="$level|"
    else
      row+="$level *|"
      case $verdict in
        never) misses+=("$phase never in its band, at $level dB") ;;
        left) misses+=("$phase went above its band, to $level dB") ;;
        *) misses+=("$phase not measured (see $dir/cwd/$phase.log)") ;;
      esac
    fi
  done
  local first second
  first=$(cut -d' ' -f2 "$dir/cwd/first-talk.result")
  second=$(cut -d' ' -f2 "$dir/cwd/second-talk.result")
  if [ "$case" = playing ] && awk -v a="$first" -v b="$second" 'BEGIN { exit !(a > b + 3) }'; then
    misses+=("first talk at $first dB, louder than the second at $second dB")
  fi
  if [ ${#misses[@]} -eq 0 ]; then
    row+="as expected"
  else
    local joined
    joined=$(printf '%s; ' "${misses[@]}")
    row+="MISSED: ${joined%; }"
  fi
  echo "$row" >"$dir/row"
  # What the server and the player held after each phase: the stream volumes, the MPRIS Volume.
  for phase in $phases; do
    echo "    $phase: $(tr '\n' ' ' <"$dir/cwd/$phase.state")"
  done >"$dir/states"
  [ ${#misses[@]} -eq 0 ]
}

failed=0
rows=()
for server in $servers; do
  for player in $players; do
    for c in $cases; do
      echo "== $player on $server, $c"
      status=0
      (run_one "$server" "$player" "$c") || status=$?
      dir=$work/$server-$player-$c
      if [ -e "$dir/row" ]; then
        rows+=("$(cat "$dir/row")")
        cat "$dir/states"
      else
        rows+=("$server|$player|$c|(no figures: the session did not run, see above)")
      fi
      if [ $status -ne 0 ]; then
        failed=1
        echo "   missed; logs in $dir"
      fi
    done
  done
done

echo
echo "Levels at the sink's monitor in dBFS, settings 20 and 80. The tone at full volume is"
echo "$nominal dB; a talk is expected ${talk_db#-} dB below the tone ($(plus "$nominal" "$talk_db") dB, within 4 dB),"
echo "after a talk ${after_db#-} dB below it ($(plus "$nominal" "$after_db") dB, within 3 dB). * missed; (...) not judged."
echo
echo "| Server | Player | Case | Before | First talk | After | Second talk | Verdict |"
echo "|---|---|---|---|---|---|---|---|"
for row in "${rows[@]}"; do echo "| ${row//|/ | } |"; done
echo
if [ $failed -ne 0 ]; then
  keep=1
  echo "first talk not ducked, or a level missed, in some runs; logs in $work"
  exit 1
fi
echo "every first talk ducked as deep as the second"
