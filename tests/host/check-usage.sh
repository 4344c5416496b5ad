#!/usr/bin/env bash
# The stand-in host as a user meets it: --help, the arguments, and the one clear line a
# mistake gets, in a scenario file (FILE:LINE, nonzero exit) and at a terminal (the session
# goes on). Each case: what is given, and the line standard error must hold.
#   check-usage.sh BIN    (BIN holds duckvolt-host and the plugin)
set -uo pipefail
bin=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export QT_QPA_PLATFORM=offscreen DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus"
unset XDG_RUNTIME_DIR
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# A scenario of one line: the host stops with status 1 and one line naming FILE:LINE.
# scenario_error LINE EXPECTED
scenario_error() {
  printf 'server 1 name Alpha host a.example.org port 9987 me 7\n%s\n' "$1" >step.scn
  local status=0
  "$bin/duckvolt-host" step.scn >out.txt 2>err.txt || status=$?
  local errors
  errors=$(grep '^duckvolt-host:' err.txt)  # a sanitizer build may add its own report
  if [ "$status" -ne 1 ] || [ "$errors" != "duckvolt-host: step.scn:2: $2" ]; then
    fail "\"$1\": status $status, got [$errors], expected [duckvolt-host: step.scn:2: $2]"
  fi
}

scenario_error "talk 1 99999 start" "client 99999 is out of range 0 to 65535"
scenario_error "talk 1 65536 start" "client 65536 is out of range 0 to 65535"
scenario_error "talk 1 -1 start" "client -1 is out of range 0 to 65535"
scenario_error "info 1 client 999999999999999999999" \
  "item ID 999999999999999999999 is out of range 0 to 18446744073709551615"
scenario_error "event 99999999999" "event data 99999999999 is out of range 0 to 65535"
scenario_error "command 99999999999999999999999 serverinfo" \
  "connection 99999999999999999999999 is out of range 0 to 18446744073709551615"
scenario_error "talk one 20 start" "connection: expected a number from 0 to 18446744073709551615, got \"one\""
scenario_error "configure lower-slider abc ok" "slider value: expected a number from -2147483648 to 2147483647, got \"abc\""
scenario_error "talk 3 20 start" \
  "talk: connection 3 has no server line; declare it first, e.g. \"server 3 name Alpha host alpha.example.org port 9987 me 7\""
scenario_error "hepl" "unknown step \"hepl\": help lists the steps"
scenario_error "talk 1 20" "talk needs CONNECTION CLIENT start|stop|STATUS [whisper]; e.g. help talk"
scenario_error "server 2 name Beta host b.example.org prt 9987 me 9" "server: missing \"port PORT\""
scenario_error "server 2 name Beta" \
  "server needs CONNECTION name NAME host HOST port PORT me CLIENT; e.g. help server"

# The arguments, checked before the plugin is loaded.
arguments_error() {  # EXPECTED ARGUMENT...
  local expected=$1 status=0
  shift
  "$bin/duckvolt-host" "$@" >out.txt 2>err.txt </dev/null || status=$?
  if [ "$status" -eq 0 ] || [ "$(grep '^duckvolt-host:' err.txt)" != "$expected" ]; then
    fail "duckvolt-host $*: status $status, got [$(cat err.txt)], expected [$expected]"
  fi
}
mkdir folder
touch a.scn b.scn unreadable.scn
chmod 000 unreadable.scn
arguments_error "duckvolt-host: folder is a directory, not a scenario file" folder
arguments_error "duckvolt-host: one scenario at a time: got a.scn and b.scn" a.scn b.scn
arguments_error "duckvolt-host: cannot read scenario missing.scn: No such file or directory" \
  missing.scn
if [ "$(id -u)" -ne 0 ]; then
  arguments_error "duckvolt-host: cannot read scenario unreadable.scn: Permission denied" \
    unreadable.scn
fi

# --plugin with a bare name loads the file in the working directory.
cp "$bin/duckvolt_linux_amd64.so" copy.so
printf 'server 1 name A host a port 1 me 7\ntalk 1 20 start\nconfigure ok\n' >plain.scn
mkdir tmp
if ! TMPDIR=$work/tmp "$bin/duckvolt-host" --plugin copy.so plain.scn >out.txt 2>err.txt ||
  ! grep -q '^loaded copy.so: Duckvolt' out.txt; then
  fail "--plugin copy.so: $(cat err.txt)"
fi
# No Qt warning on a plain run without a runtime directory, and the private one it made is gone.
# (A sanitizer build adds its own report of suppressions there.)
if grep -qE 'QStandardPaths|This plugin does not support' err.txt; then
  fail "Qt warns on a plain run: $(cat err.txt)"
fi
if [ -n "$(ls tmp)" ]; then fail "the host left $(ls tmp) behind"; fi

# --help: exit 0, the usage and every group of steps.
if ! "$bin/duckvolt-host" --help >help.txt 2>err.txt; then fail "--help exits nonzero"; fi
for heading in "usage: duckvolt-host" "Servers and clients" "Talk" "The dialog" "Chat and info" \
  "Faults" "Players" "Checks" "Example"; do
  grep -q "^$heading" help.txt || fail "--help lacks \"$heading\""
done

# Lines that are not a terminal are a scenario too: the first mistake ends it.
printf 'hepl\ninit\n' | "$bin/duckvolt-host" >out.txt 2>err.txt
if [ "$(grep '^duckvolt-host:' err.txt)" != 'duckvolt-host: standard input:1: unknown step "hepl": help lists the steps' ]; then
  fail "standard input: got [$(cat err.txt)]"
fi

# At a terminal (script gives one): a mistake costs one line, the session goes on, help works.
printf 'hepl\nhelp talk\ntalk 1 70000 start\n' >typed.txt
timeout 60 script -qec "$bin/duckvolt-host" /dev/null <typed.txt 2>&1 | tr -d '\r' >terminal.txt
for line in 'unknown step "hepl": help lists the steps' \
  '  talk CONNECTION CLIENT start|stop|STATUS [whisper]' \
  'client 70000 is out of range 0 to 65535' 'unloaded'; do
  grep -qxF "$line" terminal.txt || fail "at a terminal: no line [$line] in: $(cat terminal.txt)"
done

[ $failures -eq 0 ] && echo "the stand-in host's help, arguments and mistakes: as expected"
exit $failures
