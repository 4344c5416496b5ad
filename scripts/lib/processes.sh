# Waiting for processes and stopping them, for the scripts that start them. Source this file.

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
