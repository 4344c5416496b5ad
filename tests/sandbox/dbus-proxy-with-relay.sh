#!/usr/bin/env bash
# xdg-dbus-proxy with bus_auth_relay listening in front of it, for an app that talks sd-bus
# (see bus_auth_relay.cpp). Takes xdg-dbus-proxy's arguments, directly or as --args=FD (as
# flatpak passes them through FLATPAK_DBUSPROXY), starts the relay on the socket the app is
# given and becomes the proxy on a socket behind it: the bus sees this process, as it sees the
# proxy. The relay ends with it. Needs SANDBOX_RELAY: the relay program.
set -euo pipefail
: "${SANDBOX_RELAY:?the relay program}"
args=()
for arg in "$@"; do
  case $arg in
    --args=*) mapfile -d '' -t more <&"${arg#--args=}" && args+=("${more[@]}") ;;
    *) args+=("$arg") ;;
  esac
done
# The first two arguments that are no option: the bus's address, then the socket.
plain=0
for i in "${!args[@]}"; do
  [[ ${args[i]} == --* ]] && continue
  plain=$((plain + 1))
  if [ $plain -eq 2 ]; then
    socket=${args[i]}
    args[i]=$socket.behind-relay
    break
  fi
done
: "${socket:?no socket among the arguments: ${args[*]}}"
# No /dev/null here (bwrap binds /dev without device access): stdin stays as it is.
"$SANDBOX_RELAY" "$socket" "$socket.behind-relay" <&0 &
for ((i = 0; i < 100; i++)); do
  [ -S "$socket" ] && break
  [ -e "/proc/$!" ] || break
  sleep 0.1
done
[ -S "$socket" ] || { echo "bus_auth_relay did not listen on $socket within 10 s" >&2; exit 1; }
exec xdg-dbus-proxy "${args[@]}"
