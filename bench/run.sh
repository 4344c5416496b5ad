#!/usr/bin/env bash
# Every figure of docs/benchmarks.md in one run: builds what it needs with the bench preset
# and stages it (cmake --install) into the run's folder, starts a private session bus with mpv
# and the fake player, and private sound servers (PulseAudio, then PipeWire) for the players'
# streams, runs the measurements and prints the table (Markdown) with the machine it ran on
# and the commands.
#
#   bench/run.sh            the full run: 10,000 reports per case (a few minutes)
#   bench/run.sh --quick    a few iterations of everything, only to show that it still works
#   --preset NAME           build with that preset instead (the test command uses ci, whose
#                           build has the benchmarks too)
set -euo pipefail

quick=0
preset=bench
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1 ;;
    --preset) preset=${2:?}; shift ;;
    *) echo "usage: bench/run.sh [--quick] [--preset NAME]" >&2; exit 2 ;;
  esac
  shift
done
if [ $quick -eq 1 ]; then
  reports=50 loads=1 callgrind_reports=1000 lag_reports=3
  core_flags="--benchmark_min_time=0.01 --benchmark_repetitions=2"
else
  reports=10000 loads=21 callgrind_reports=100000 lag_reports=20
  core_flags="--benchmark_min_time=0.5 --benchmark_repetitions=9"
fi
core_flags+=" --benchmark_report_aggregates_only=true --benchmark_format=csv"

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# shellcheck source=/dev/null
source "$root/scripts/lib/build.sh"
# shellcheck source=/dev/null
source "$root/scripts/lib/players.sh"
# shellcheck source=/dev/null
source "$root/scripts/lib/sandbox.sh"
work=$(mktemp -d /tmp/duckvolt-bench.XXXXXX)
cleanup() {
  stop_sandboxed_players
  stop_all
  rm -rf "$work"
}
trap cleanup EXIT
stage "$preset" "$work/stage" duckvolt_plugin duckvolt_core_bench duckvolt_bus_bench \
  duckvolt_stream_bench duckvolt_load_bench duckvolt_sandbox_bench fake_mpris_player mpris_probe \
  bus_auth_relay
bin=$work/stage/bin
plugin=$work/stage/plugins/duckvolt_linux_amd64.so
export DUCKVOLT_BIN=$bin
# The plugin reads its settings here: none, so the defaults (lower 0 %, raise 100 %).
mkdir "$work/cwd"
cd "$work/cwd"
# No sound server except the ones of section 6: the MPRIS rows drive players by their Volume.
no_sound_server "$work"

# Each measurement once, by its tag; the table's last column names the tag, and the list
# under the table gives the command (paths relative to the checkout, $W the run's folder).
commands=()
relative() { echo "$*" | sed "s|$root/||g; s|$work|\$W|g"; }
measure() {  # TAG OUTPUT COMMAND...
  local tag=$1 output=$2
  shift 2
  commands+=("$tag"$'\t'"$(relative "$@")"$'\t')
  if ! "$@" >"$output" 2>"$output.err"; then
    echo "$tag failed: $(relative "$@")" >&2
    cat "$output.err" >&2
    exit 1
  fi
}

# --- 1. the core per report ----------------------------------------------------------------
# shellcheck disable=SC2086
measure core "$work/core.csv" "$bin/duckvolt_core_bench" $core_flags
measure callgrind "$work/callgrind.txt" valgrind --quiet --tool=callgrind \
  --toggle-collect='onTalkStatusChange*' --callgrind-out-file="$work/callgrind.out" \
  "$bin/duckvolt_core_bench" --loop "$callgrind_reports"
commands+=("callgrind"$'\t'"callgrind_annotate \$W/callgrind.out | grep 'PROGRAM TOTALS'"$'\t')
commands[-1]+=", divided by $callgrind_reports"

# --- 2-4. host thread, end to end, the bare Set, the round trip ------------------------------
start_bus "$work/session"
# (a) mpv, alone on the bus
start_mpv "$work/session" 2>/dev/null
measure mpv "$work/mpv.txt" "$bin/duckvolt_bus_bench" live "$plugin" $reports \
  org.mpris.MediaPlayer2.mpv --mpv-ipc "$work/session/mpv.sock"
kill "$MPV_PID"
wait "$MPV_PID" 2>/dev/null || true
# (b) the fake player, alone on the bus
start_fake_player bench --log "$work/sets.log"
measure fake "$work/fake.txt" "$bin/duckvolt_bus_bench" live "$plugin" $reports \
  org.mpris.MediaPlayer2.bench --fake-log "$work/sets.log"
# (c) the same player, frozen (start_fake_player exports FAKE_PID_bench)
# shellcheck disable=SC2154
kill -STOP "$FAKE_PID_bench"
measure frozen "$work/frozen.txt" "$bin/duckvolt_bus_bench" host-thread "$plugin" $reports \
  --players 1
kill -CONT "$FAKE_PID_bench"
kill "$FAKE_PID_bench"
wait "$FAKE_PID_bench" 2>/dev/null || true
# (d) no player
measure none "$work/none.txt" "$bin/duckvolt_bus_bench" host-thread "$plugin" $reports --players 0

# --- 2-4 again, through the players' streams on sound servers of our own ---------------------
# Every stream asks for 30 ms of latency, as desktop players do. Without it pacat's streams
# buffer 2 s, and the server renders all of that again for every stream at each volume change:
# with 41 streams a burst of changes kept PulseAudio's realtime thread busy until the kernel
# killed it (RLIMIT_RTTIME).
export PULSE_LATENCY_MSEC=30
others=40
for kind in pulseaudio pipewire; do
  start_sound_server "$kind" "$work/$kind"
  # (f) the fake player, one stream (a pacat child); (g) frozen server; (h) 40 other streams
  start_fake_player sound --stream
  # shellcheck disable=SC2154  # exported by start_fake_player
  measure "$kind-fake" "$work/$kind-fake.txt" "$bin/duckvolt_stream_bench" live "$plugin" \
    $reports "$FAKE_PID_sound"
  measure "$kind-lag" "$work/$kind-lag.txt" "$bin/duckvolt_stream_bench" lag "$plugin" \
    $lag_reports "$FAKE_PID_sound"
  measure "$kind-frozen" "$work/$kind-frozen.txt" "$bin/duckvolt_stream_bench" frozen \
    "$plugin" $reports "$FAKE_PID_sound" --server-pid "$SOUND_PULSE_PID"
  other_pids=()
  for i in $(seq $others); do
    start_other_stream "other$i"
    other_pids+=("$!")
  done
  measure "$kind-many" "$work/$kind-many.txt" "$bin/duckvolt_stream_bench" live "$plugin" \
    $reports "$FAKE_PID_sound"
  for pid in "${other_pids[@]}" "$FAKE_PID_sound"; do
    stop_process "$pid"
    wait "$pid" 2>/dev/null || true
  done
  # (i) mpv playing a tone
  start_mpv "$work/session" --sound
  measure "$kind-mpv" "$work/$kind-mpv.txt" "$bin/duckvolt_stream_bench" live "$plugin" \
    $reports "$MPV_PID"
  stop_process "$MPV_PID"
  wait "$MPV_PID" 2>/dev/null || true
  stop_sound_server
done
unset PULSE_LATENCY_MSEC

# --- a new stream while sandboxes run, on a machine with a few hundred processes more ----------
start_sound_server pulseaudio "$work/sandboxed"
sandbox_setup "$work/sandbox"
start_sandboxed_player org.duckvolt.Bench bench --stream
start_sandboxed_player org.duckvolt.Bench quiet --no-mpris
for i in $(seq 300); do
  sleep 3600 &
  _started_pids+=("$!")
done
measure sandbox "$work/sandbox.txt" "$bin/duckvolt_sandbox_bench" $reports
stop_sandboxed_players
stop_sound_server
no_sound_server "$work"

# --- 5. loading, each in a fresh process (the bus up, one player) ----------------------------
start_fake_player load
for _ in $(seq $loads); do
  "$bin/duckvolt_load_bench" "$plugin" >>"$work/load.txt"
  "$bin/duckvolt_load_bench" "$plugin" --with-qt >>"$work/load-qt.txt"
done
commands+=("load"$'\t'"$(relative "$bin/duckvolt_load_bench" "$plugin") [--with-qt]"$'\t')
commands[-1]+=", $loads fresh processes each, medians"

# (e) no bus at all
kill "$BUS_PID"
wait "$BUS_PID" 2>/dev/null || true
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus-here"
measure nobus "$work/nobus.txt" "$bin/duckvolt_bus_bench" host-thread "$plugin" $reports

# --- the table -----------------------------------------------------------------------------
core() {  # FILE BENCHMARK COLUMN: Google Benchmark's median over the repetitions
  awk -F, -v name="\"$2_median\"" -v column="$3" '
    NR == 1 { for (i = 1; i <= NF; i++) { gsub(/"/, "", $i); at[$i] = i }; next }
    $1 == name { printf "%.1f", $(at[column]) }' "$1"
}
us() {  # FILE FIGURE COLUMN (2 median, 3 p99, 4 max) in microseconds
  awk -v figure="$2" -v column="$3" '$1 == figure { printf "%.1f", $column / 1000 }' "$1"
}
value() { awk -v key="$2" '$1 == key { print $2 }' "$1"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
median_of() {  # FILE KEY: the median over the load runs
  awk -v key="$2" '$1 == key { print $2 }' "$1" | sort -n |
    awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
ms_of() { awk -v ns="$(median_of "$1" "$2")" 'BEGIN { printf "%.2f", ns / 1000000 }'; }
us_of() { awk -v ns="$(median_of "$1" "$2")" 'BEGIN { printf "%.1f", ns / 1000 }'; }
row() { echo "| $1 | $2 | $3 | $4 | $5 | $6 | $7 |"; }

lscpu_field() { lscpu | awk -F: -v key="$1" '$1 == key { gsub(/^ +/, "", $2); print $2; exit }'; }
machine="$(lscpu_field 'Model name'), $(nproc) cores ($(lscpu_field 'Hypervisor vendor') guest,"
machine+=" shared with other work), Linux $(uname -r)"
echo "Machine: $machine; run $(date -u '+%Y-%m-%d %H:%M UTC')."
[ $quick -eq 1 ] && echo "QUICK MODE: a few iterations only; these figures mean nothing."
echo
row "#" Figure Median p99 Ratio Goal How
row "---" "---" "---:" "---:" "---:" "---" "---"
f=$work/core.csv
total=$(callgrind_annotate "$work/callgrind.out" |
  awk '/PROGRAM TOTALS/ { gsub(/,/, "", $1); print $1 }')
row 1 "core per report (the recorder as window services), wall / CPU" \
  "$(core "$f" BM_TalkReport real_time) / $(core "$f" BM_TalkReport cpu_time) ns" "" "" \
  "≤ 100 ns" core
row 1 "core: heap allocations per report, malloc / operator new" \
  "$(core "$f" BM_TalkReport mallocs) / $(core "$f" BM_TalkReport news)" "" "" "0" core
row 1 "core: instructions per report" "$(ratio "$total" "$callgrind_reports")" "" "" \
  "recorded" callgrind
cost="$(core "$f" BM_SimulatedHostGetClientID cpu_time) ns"
cost+="; $(core "$f" BM_SimulatedHostGetClientID mallocs)"
row 1 "the simulated host's own getClientID, CPU; mallocs per call" "$cost" "" "" "" core
for player in mpv fake; do
  f=$work/$player.txt
  bare=$(us "$f" bare_set 2) trip=$(us "$f" round_trip 2) drained=$(us "$f" drained_set 2)
  report=$(us "$f" host_thread 2) end=$(us "$f" end_to_end 2)
  row 4 "$player: one bare no-reply Set" "$bare µs" "$(us "$f" bare_set 3) µs" "1" "" "$player"
  row 4 "$player: one round trip (reply awaited)" "$trip µs" "$(us "$f" round_trip 3) µs" "1" \
    "" "$player"
  figure="$player: one no-reply Set after reading the connection (answers not asked for:"
  figure+=" $(value "$f" unasked_answers_per_set) per Set)"
  row 4 "$figure" "$drained µs" "$(us "$f" drained_set 3) µs" \
    "$(ratio "$drained" "$bare") × bare Set" "" "$player"
  row 2 "$player: host-thread time of a report" "$report µs" "$(us "$f" host_thread 3) µs" \
    "$(ratio "$report" "$bare") × bare Set; $(ratio "$report" "$drained") × Set after reading" \
    "≤ 1.5 × bare Set" "$player"
  row 3 "$player: end to end, call to the player's Volume changed" "$end µs" \
    "$(us "$f" end_to_end 3) µs" "$(ratio "$end" "$trip") × round trip" "≤ 1.2 × round trip" \
    "$player"
done
for case in frozen:"fake player frozen" none:"no player" nobus:"no bus"; do
  tag=${case%%:*}
  f=$work/$tag.txt
  row 2 "${case#*:}: host-thread time of a report (max $(us "$f" host_thread 4) µs)" \
    "$(us "$f" host_thread 2) µs" "$(us "$f" host_thread 3) µs" "" "p99 ≤ 1000 µs" "$tag"
done
for kind in pulseaudio:PulseAudio pipewire:PipeWire; do
  server=${kind#*:}
  kind=${kind%%:*}
  for case in fake:"fake player, 1 stream" many:"fake player, 1 stream among $others others" \
    mpv:"mpv, 1 stream"; do
    tag=$kind-${case%%:*}
    f=$work/$tag.txt
    name="$server, ${case#*:}"
    bare=$(us "$f" bare_set 2) trip=$(us "$f" round_trip 2) drained=$(us "$f" drained_set 2)
    report=$(us "$f" host_thread 2) end=$(us "$f" end_to_end 2)
    row 4 "$name: one bare set-volume request, one non-blocking iteration" "$bare µs" \
      "$(us "$f" bare_set 3) µs" "1" "" "$tag"
    row 4 "$name: one set-volume round trip (answer awaited)" "$trip µs" \
      "$(us "$f" round_trip 3) µs" "1" "" "$tag"
    figure="$name: one request after reading a connection subscribed to the streams"
    figure+=" ($(value "$f" read_per_drained_set) messages read per request)"
    row 4 "$figure" "$drained µs" "$(us "$f" drained_set 3) µs" \
      "$(ratio "$drained" "$bare") × bare request" "" "$tag"
    row 2 "$name: host-thread time of a report" "$report µs" "$(us "$f" host_thread 3) µs" \
      "$(ratio "$report" "$bare") × bare request; $(ratio "$report" "$drained") × after reading" \
      "≤ 1.5 × bare request" "$tag"
    cpu="$(us "$f" host_thread_cpu 2) / $(us "$f" bare_set_cpu 2) / $(us "$f" drained_set_cpu 2) µs"
    row 2 "$name: the same three on the thread's CPU clock: report / bare request / after reading" \
      "$cpu" "" "$(ratio "$(us "$f" host_thread_cpu 2)" "$(us "$f" bare_set_cpu 2)") × bare request" \
      "" "$tag"
    row 3 "$name: end to end, call to the server holding the volume" "$end µs" \
      "$(us "$f" end_to_end 3) µs" "$(ratio "$end" "$trip") × round trip" "≤ 1.2 × round trip" \
      "$tag"
  done
  f=$work/$kind-lag.txt
  figure="$server, fake player: single reports 50 ms apart whose level the server came to hold"
  row 3 "$figure (within a second, no further report)" \
    "$(awk '$1 == "held_apart" { print $2 " of " $3 }' "$f")" "" "" "all" "$kind-lag"
  figure="$server, fake player: the same, $lag_reports times two reports in quick succession"
  row 3 "$figure and one 50 ms later (the second's level and the later one's)" \
    "$(awk '$1 == "held_after_quick_pairs" { print $2 " of " $3 }' "$f")" "" "" "all" "$kind-lag"
  f=$work/$kind-frozen.txt
  figure="$server frozen, fake player through its stream: host-thread time of a report"
  row 2 "$figure (max $(us "$f" host_thread 4) µs)" "$(us "$f" host_thread 2) µs" \
    "$(us "$f" host_thread 3) µs" "" "p99 ≤ 1000 µs" "$kind-frozen"
done
f=$work/sandbox.txt
figure="a report that learns a new stream while $(value "$f" sandboxes) sandboxes run"
figure+=" ($(value "$f" sandboxed_processes) processes in them, $(value "$f" processes) on the"
figure+=" machine): the sandbox lookup it adds"
row 2 "$figure" "$(us "$f" sandbox_lookup 2) µs" "$(us "$f" sandbox_lookup 3) µs" "" "" sandbox
for variant in load:"into a bare process" load-qt:"into a process with Qt Widgets loaded"; do
  f=$work/${variant%%:*}.txt
  name=${variant#*:}
  row 5 "$name: dlopen / ts3plugin_init (opens the bus connection) / first report" \
    "$(ms_of "$f" dlopen_ns) / $(ms_of "$f" init_ns) ms / $(us_of "$f" first_report_ns) µs" \
    "" "" "" load
  figure="$name: resident memory added by dlopen + init + first report = total;"
  figure+=" the library file's own pages"
  memory="$(median_of "$f" rss_added_by_dlopen_kib) + $(median_of "$f" rss_added_by_init_kib)"
  memory+=" + $(median_of "$f" rss_added_by_first_report_kib) = $(median_of "$f" rss_added_kib)"
  memory+=" KiB; $(median_of "$f" rss_of_library_file_kib) KiB"
  row 5 "$figure" "$memory" "" "" "" load
done
echo
echo "Reports per case: $reports; the medians and ratios above come from this one run."
echo
echo "Commands (\$W is the run's temporary folder, with the bus, the players and their logs):"
echo
for command in "${commands[@]}"; do
  IFS=$'\t' read -r tag text note <<<"$command"
  echo "- $tag: \`$text\`$note"
done
